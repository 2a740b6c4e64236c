#pragma once
// The Store installer runs elevated. Run from where it was staged, any file that
// someone without administrator rights dropped beside it (a DLL the installer
// loads from its own folder) would run elevated too. So it runs from a copy in a
// new folder under the Windows directory's Temp, created with an access list that
// lets only administrators and SYSTEM in and held from its creation on (no
// renaming, no replacing); the copy is made through that held folder, never by
// path, and its digest is checked against the one the caller verified. The copy is
// removed through its handle when the owner goes, the folder through a handle that
// is checked to be the very folder made.
#include <windows.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostics/win32_handle.hpp"

namespace tv::windows_store {

inline constexpr std::string_view text_protected_copy_failed = "无法准备 Microsoft Store 安装程序的受保护副本，已停止安装";
inline constexpr std::string_view text_protected_copy_mismatch = "Microsoft Store 安装程序副本的完整性校验未通过，已停止安装";

class ProtectedInstallerCopy {
 public:
  // Copies `installer` into a new protected folder and checks the copy's SHA-256.
  [[nodiscard]] static std::expected<ProtectedInstallerCopy, std::string> create(const std::filesystem::path& installer,
                                                                                 std::string_view verified_sha256);
  ProtectedInstallerCopy(ProtectedInstallerCopy&&) noexcept = default;
  ProtectedInstallerCopy& operator=(ProtectedInstallerCopy&&) = delete;
  ProtectedInstallerCopy(const ProtectedInstallerCopy&) = delete;
  ~ProtectedInstallerCopy();

  // Where the copy and its folder lie; checked to lead to the held folder.
  [[nodiscard]] const std::filesystem::path& path() const { return file_; }
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

 private:
  ProtectedInstallerCopy() = default;

  std::filesystem::path folder_;
  std::filesystem::path file_;
  std::wstring folder_name_;
  diagnostics::win32::UniqueHandle parent_handle_;  // the Windows directory's Temp
  // Without delete access: the installer can then work in its folder (a handle with
  // delete access would refuse every open that does not share deleting).
  diagnostics::win32::UniqueHandle folder_handle_;
  std::optional<BY_HANDLE_FILE_INFORMATION> folder_identity_;
  diagnostics::win32::UniqueHandle file_handle_;
};

}  // namespace tv::windows_store
