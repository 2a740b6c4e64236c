#pragma once
// The shape a `Deploy` request must have before anything on its path is touched.
#include <filesystem>
#include <string>
#include <string_view>

namespace tv::installation {

inline constexpr std::string_view deploy_request_invalid_text = "仅允许验证后的官方安装请求";

// A copy with A-Z turned into a-z.
[[nodiscard]] std::string lowercase_digest(std::string_view digest);
// 64 hexadecimal digits, an absolute path, and the exact extension ("exe" for the
// Store installer, "msix" otherwise; byte for byte, so upper case is refused).
[[nodiscard]] bool deploy_request_shape_valid(std::wstring_view path, std::string_view sha256, bool microsoft_store);
// The one Store installer name the handler accepts for that digest.
[[nodiscard]] std::wstring store_installer_name(std::string_view sha256);

}  // namespace tv::installation
