#pragma once
// URL-safe base64 (alphabet A-Z a-z 0-9 - _) without "=" padding.
#include <cstddef>
#include <span>
#include <string>

namespace tv::diagnostics {

[[nodiscard]] std::string base64url_encode(std::span<const std::byte> bytes);

}  // namespace tv::diagnostics
