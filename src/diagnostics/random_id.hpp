#pragma once
// Random identifiers (session ids, operation ids, transaction tokens): 32 bytes from
// the operating system's generator as URL-safe base64 without padding, 43 characters.
#include <string>

namespace tv::diagnostics {

[[nodiscard]] std::string random_identifier();

}  // namespace tv::diagnostics
