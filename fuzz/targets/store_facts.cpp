// The Store inspection's answer: accepted facts read back the same from their
// diagnostics record, and a healthy Store is worded as such.
#include <nlohmann/json.hpp>

#include "support.hpp"
#include "windows_store/store_facts.hpp"

using tv::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto facts = tv::windows_store::parse_store_facts(tv::fuzz::text(data, size));
  if (!facts) return 0;
  const auto again = tv::windows_store::parse_store_facts(tv::windows_store::facts_to_json(*facts).dump());
  check(again.has_value() && *again == *facts, "the diagnostics record reads back as the same facts");
  if (tv::windows_store::store_healthy(*facts))
    check(tv::windows_store::store_status_message(*facts) == "Microsoft Store 已注册，应用安装与许可服务可用",
          "a healthy Store has the healthy sentence");
  return 0;
}
