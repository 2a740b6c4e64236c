#pragma once
// Microsoft Store repair: the Microsoft-signature check of the Store installer, the
// repair of the five services the Store depends on, the installer's silent run and
// the re-inspection until the Store reads healthy. Pure readers here and in
// store_repair_rules.cpp; the Win32 side in store_repair_win32.cpp.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tv::windows_store {

inline constexpr std::string_view installer_verified_marker = "MICROSOFT_STORE_INSTALLER_VERIFIED";
inline constexpr std::string_view services_ready_marker = "STORE_SERVICES_READY";

// The log records of the repair script's progress lines, in output order: each
// line that reads exactly "SERVICE:<one of the five>:started|completed".
[[nodiscard]] std::vector<std::pair<std::string_view, std::string>> service_progress(std::string_view output);

// Standard output whose last line, trimmed, is the marker itself.
[[nodiscard]] bool ends_with_marker_line(std::string_view output, std::string_view marker);

// Success when the file is Microsoft's Store installer: valid Authenticode
// signature by Microsoft Corporation and product name "Store Installer".
[[nodiscard]] std::expected<void, std::string> store_installer_signature(const std::filesystem::path& installer);

// Needs administrator rights. `verified_sha256` is the digest (64 lower-case
// hexadecimal digits) the caller established for the file it holds locked; the
// installer runs from a copy with that digest in a folder of its own that only
// administrators and SYSTEM can write, removed afterwards.
[[nodiscard]] std::expected<void, std::string> ensure_microsoft_store(const std::filesystem::path& installer,
                                                                    std::string_view verified_sha256);

}  // namespace tv::windows_store
