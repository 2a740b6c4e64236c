#pragma once
// Base64: URL-safe (alphabet A-Z a-z 0-9 - _) without "=" padding, and standard
// (A-Z a-z 0-9 + /) with it.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tv::diagnostics {

[[nodiscard]] std::string base64url_encode(std::span<const std::byte> bytes);

// Standard base64 with "=" padding.
[[nodiscard]] std::string base64_standard(std::string_view bytes);

}  // namespace tv::diagnostics
