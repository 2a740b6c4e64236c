// The WebView2 check's answer: what reads is two integers that read back the same
// when written as the script writes them.
#include <string>

#include "app/webview_check.hpp"
#include "support.hpp"

using namespace tv::app;
using tv::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto facts = read_webview_check_output(tv::fuzz::text(data, size));
  if (!facts) {
    check(!facts.error().empty(), "a refusal carries the user's text");
    return 0;
  }
  const std::string written =
      "{\"build\":" + std::to_string(facts->build) + ",\"version\":" + std::to_string(facts->version) + "}\r\n";
  const auto again = read_webview_check_output(written);
  check(again && *again == *facts, "the facts read back the same");
  (void)needs_package_access_grant(*facts);
  return 0;
}
