// What the user's own rights must include before an elevated save may move aside,
// replace or remove one of their files.
#include <gtest/gtest.h>

#include "installation/user_access_rules.hpp"

namespace {

using namespace tv::installation;

TEST(UserAccessRules, AFileMayBeReplacedOnlyWithWriteAccessAndAWayToDeleteIt) {
  constexpr std::uint32_t none = 0;
  constexpr std::uint32_t read = 0x0001;  // FILE_READ_DATA
  struct Case {
    const char* name;
    std::uint32_t on_file;
    std::uint32_t on_folder;
    bool allowed;
  };
  const Case cases[] = {
      {"write and delete on the file", right_write_data | right_delete, none, true},
      {"write on the file, delete-child on its folder", right_write_data, right_delete_child, true},
      {"write on the file, nothing more", right_write_data, read, false},
      {"delete but no write on the file", right_delete | read, right_delete_child, false},
      {"write on the file, only creating on its folder", right_write_data, 0x0006, false},
      {"nothing", none, none, false},
  };
  for (const Case& c : cases) EXPECT_EQ(may_replace_file(c.on_file, c.on_folder), c.allowed) << c.name;
}

}  // namespace
