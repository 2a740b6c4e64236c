#pragma once
// The Store installer runs elevated. Run from where it was staged, any file that
// someone without administrator rights dropped beside it (a DLL the installer
// loads from its own folder) would run elevated too. So it runs from a copy in a
// protected folder (diagnostics/protected_folder_win32.hpp: only administrators and
// SYSTEM can write it, held from its creation on); the copy is made through that
// held folder, never by path, and its digest is checked against the one the caller
// verified. While the installer runs the copy is held for reading only, sharing
// reading only: no one can write, rename or delete it, and the installer can still
// read its own file. When the owner goes, the copy and then the folder are removed
// through handles opened anew and checked to be the very copy and folder made.
#include <windows.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostics/protected_folder_win32.hpp"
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
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_.path(); }

 private:
  explicit ProtectedInstallerCopy(diagnostics::win32::ProtectedFolder folder) : folder_(std::move(folder)) {}

  diagnostics::win32::ProtectedFolder folder_;
  std::filesystem::path file_;
  std::wstring file_name_;
  std::optional<BY_HANDLE_FILE_INFORMATION> file_identity_;  // the copy made
  // Reading only, sharing reading only: the installer can read its own file.
  diagnostics::win32::UniqueHandle file_handle_;
};

}  // namespace tv::windows_store
