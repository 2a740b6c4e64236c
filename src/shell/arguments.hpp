#pragma once
// Reading a command's string arguments from the page's argument object, with the
// shell's refusal texts: a missing key, or a value that is not a JSON string.
#include <expected>
#include <string>
#include <string_view>

#include "shell/pending_call.hpp"

namespace tv::shell {

// The value under exactly `key` (letter case matters), or the refusal
// "invalid args `<key>` for command `<command>`: <reason>".
[[nodiscard]] std::expected<std::string, std::string> string_argument(const PendingCall& call, std::string_view key);

}  // namespace tv::shell
