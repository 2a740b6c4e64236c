// Log records and file facts: a record that reads is written and reads back the same.
#include <nlohmann/json.hpp>

#include "diagnostics/event.hpp"
#include "support.hpp"

using namespace tv::diagnostics;
using tv::fuzz::check;

// Hands the same input to two readers in turn, and a result that is accepted must survive being
// written and read again. Comparing the parsed results rather than the text lets the input differ
// from the written form in layout.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = tv::fuzz::text(data, size);

  if (const auto record = read_event(text)) {
    const auto line = serialize_event(*record);
    check(line.has_value(), "a record that was read can be written");
    check(line->find('\n') == std::string::npos, "the compact line holds no line feed");
    const auto again = read_event(*line);
    check(again && *again == *record, "the written line reads back the same record");
    // This form may order its keys differently from the line above, so the reader has to accept
    // both.
    const auto value = event_to_value(*record).dump();
    const auto from_value = read_event(value);
    check(from_value && *from_value == *record, "the key-sorted value reads back the same record");
  }

  if (const auto facts = read_file_facts(text)) {
    const auto again = read_file_facts(file_facts_to_value(*facts).dump());
    check(again && *again == *facts, "file facts read back the same");
  }
  (void)target_label_of_name(text);
  return 0;
}
