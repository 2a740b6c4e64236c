// compatibility.json: a record that reads is written and reads back the same; its
// version text parses or fails like any other.
#include "diagnostics/version_coordination_record.hpp"
#include "support.hpp"

using namespace tv::diagnostics;
using tv::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = tv::fuzz::text(data, size);
  const auto record = read_metadata(text);
  if (!record) return 0;
  const auto written = write_metadata(*record);
  check(written.has_value(), "a record that was read can be written");
  const auto again = read_metadata(*written);
  check(again && *again == *record, "the written record reads back the same");
  (void)parse_version(record->last_running_version);
  return 0;
}
