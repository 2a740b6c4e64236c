// Command calls as the page sends them: any name and argument text make a call
// whose string arguments read or are refused with the shell's text, and a call
// that is replaced or dropped unanswered is answered exactly once, as JSON.
#include <nlohmann/json.hpp>

#include "shell/arguments.hpp"
#include "shell/pending_call.hpp"
#include "support.hpp"

using namespace tv::shell;
using tv::fuzz::check;

namespace {

struct Answers {
  int count = 0;
  CallAnswer last;
  CallResponder responder() {
    return [this](CallAnswer answer) {
      ++count;
      last = std::move(answer);
    };
  }
};

void check_rejection(const Answers& answers) {
  check(answers.count == 1 && !answers.last.ok, "an unanswered call is rejected once");
  const auto value = nlohmann::json::parse(answers.last.json, nullptr, /*allow_exceptions=*/false);
  check(value.is_string(), "the rejection is a JSON string");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [command, arguments, key] = tv::fuzz::split<3>(tv::fuzz::text(data, size));
  Answers first, second;
  {
    PendingCall call{std::string(command), arguments, "main", std::nullopt, first.responder()};
    const auto value = string_argument(call, key);
    if (value) {
      check(call.arguments()[std::string(key)] == *value, "the string read is the argument's value");
    } else {
      check(value.error().starts_with("invalid args `"), "a refusal is the shell's text");
    }
    // Replaced while unanswered: the first call is rejected at once.
    call = PendingCall{std::string(key), "{}", "main", std::nullopt, second.responder()};
    check_rejection(first);
    check(second.count == 0, "the replacing call is not answered yet");
  }
  check_rejection(second);
  check(first.count == 1, "the first call is not answered again");
  return 0;
}
