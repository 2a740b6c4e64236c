#pragma once
// Verification of an official Codex package file: the facts the signature script
// reads from it, the version floor, its identity against the expected component,
// and the staging of a package the user picked. Pure rules here and in
// offline_package_rules.cpp; the Win32 side in offline_copy_win32.cpp and
// offline_validation_win32.cpp.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/manifest.hpp"

namespace tv::windows_app {

// Copies staged from a user's choice are at most 2 GiB.
inline constexpr std::uint64_t offline_copy_size_limit = 2'147'483'648ULL;

// The facts of a package file as the signature script prints them.
struct PackageFacts {
  std::string name;
  std::string version;
  std::string architecture;
  std::string publisher;
  std::string signer;
  std::string minimum_os;
  bool os_supported = false;

  friend bool operator==(const PackageFacts&, const PackageFacts&) = default;
};

// The script's whole standard output as one PackageFacts object; none otherwise.
[[nodiscard]] std::optional<PackageFacts> parse_package_facts(std::string_view output);

// Every part between dots an unsigned 32-bit decimal number (optional '+', then
// digits); none at the first part that is not.
[[nodiscard]] std::optional<std::vector<std::uint32_t>> parse_dotted_version(std::string_view text);

// Four parts whose first three are at least 26.917.6896, compared in order.
[[nodiscard]] bool meets_version_floor(const std::vector<std::uint32_t>& parts);

// The package architecture a component's architecture stands for: x86_64 is x64,
// aarch64 is arm64; none for any other.
[[nodiscard]] std::optional<std::string_view> package_architecture_of(std::string_view component_architecture);

// A chosen file's extension: valid text, four characters, "msix" in any case.
[[nodiscard]] bool has_msix_extension(const std::filesystem::path& chosen);

// Copies a chosen package into `installers` under the data directory as
// "offline-XXXXXX.msix"; the staged path or one failure sentence.
[[nodiscard]] std::expected<std::filesystem::path, std::string> official_offline_copy(const std::filesystem::path& data_directory,
                                                                                     const std::filesystem::path& chosen);

// The signature script's facts of a package file.
[[nodiscard]] std::expected<PackageFacts, std::string> official_package_signature(const std::filesystem::path& package);

// The facts against the expected component: name, version, architecture,
// publisher and signer, then the minimum Windows version.
[[nodiscard]] std::expected<void, std::string> official_package_identity(const PackageFacts& facts,
                                                                         const download::Component& expected);

// The whole verification of a package file: the component that describes it.
[[nodiscard]] std::expected<download::Component, std::string> official_offline_validation(const std::filesystem::path& package);

}  // namespace tv::windows_app
