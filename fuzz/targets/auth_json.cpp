// auth.json from the user's folder: a key that is accepted is written by the save
// and read back the same.
#include "config/config_files.hpp"
#include "config/connection_inspection.hpp"
#include "support.hpp"

using namespace tv::config;
using tv::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto match = match_auth_json(tv::fuzz::text(data, size));
  if (!match) {
    check(match.error() == auth_json_invalid_text, "the only failure is the format text");
    return 0;
  }
  if (!*match) return 0;
  const auto written = render_auth_json(**match);
  check(written.has_value(), "an accepted key can be written");
  const auto again = match_auth_json(written->view());
  check(again && *again && **again == **match, "the written file reads back the same key");
  return 0;
}
