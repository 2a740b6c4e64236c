#pragma once
// Random identifiers (session ids, operation ids, transaction tokens): 32 bytes from
// the operating system's generator as URL-safe base64 without padding, 43 characters.
#include <optional>
#include <string>

namespace tv::diagnostics {

// None when the operating system's generator fails.
[[nodiscard]] std::optional<std::string> try_random_identifier();

// For identifiers the process cannot go on without (the log session, transaction
// tokens): ends the process when the generator fails, since an identifier made of
// anything else would not be random.
[[nodiscard]] std::string random_identifier();

}  // namespace tv::diagnostics
