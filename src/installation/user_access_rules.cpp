/*
 * Tests two access masks: 0x0002 on the file with 0x0040 on its folder passes, 0x00010000 alone
 * does not.
 */
#include "installation/user_access_rules.hpp"

namespace tv::installation {

bool may_replace_file(std::uint32_t on_file, std::uint32_t on_folder) {
  const bool may_delete = (on_file & right_delete) != 0 || (on_folder & right_delete_child) != 0;
  return (on_file & right_write_data) != 0 && may_delete;
}

}  // namespace tv::installation
