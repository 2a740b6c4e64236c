#pragma once
// A new folder that only administrators and SYSTEM can write, for what an elevated
// process hands to its children (the Store installer's copy, a child's temporary
// folder). Anything an unelevated process could plant there would run elevated, so
// the folder lies under the Windows directory's Temp, is created with an access
// list that lets only administrators and SYSTEM in, through a held handle of that
// Temp, and is held from its creation on without delete sharing: while it lives it
// cannot be renamed or replaced. It is checked to be a plain directory owned by
// Administrators or SYSTEM, and its name to lead to the held folder, since children
// are given it by name. When its owner goes it is removed through a handle opened
// anew and checked to be the very folder made; once its name leads elsewhere,
// nothing is removed.
#include <windows.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostics/io_error.hpp"
#include "diagnostics/win32_handle.hpp"

namespace tv::diagnostics::win32 {

// The points that a test build replaces, each the caller's own: the folder's owner
// (a SID in its string form) as this machine reads it, and a call once the folder
// is made and held, before anything is checked (none: nothing).
struct ProtectedFolderPoints {
  std::string (*owner_as_read)(std::string owner_sid) = nullptr;
  void (*created)(const std::filesystem::path& folder) = nullptr;
};

// What lies in the folder when its owner goes: left (then the folder stays unless it
// is empty), or removed with it, links and junctions removed and never followed.
enum class ProtectedFolderContents { kept, removed };

class ProtectedFolder {
 public:
  // A new folder named `prefix` and 16 random hexadecimal digits. The failure says
  // which step failed.
  [[nodiscard]] static std::expected<ProtectedFolder, IoError> create(std::wstring_view prefix,
                                                                      ProtectedFolderContents contents,
                                                                      const ProtectedFolderPoints& points);
  ProtectedFolder(ProtectedFolder&&) noexcept = default;
  ProtectedFolder& operator=(ProtectedFolder&&) = delete;
  ProtectedFolder(const ProtectedFolder&) = delete;
  ~ProtectedFolder();

  // Where the folder lies; checked to lead to the held folder.
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // The held folder, for opening entries inside it by name (open_relative): listing,
  // adding files, traversing; no delete access, so that whoever works inside it is
  // not refused by a handle with delete access.
  [[nodiscard]] HANDLE handle() const { return folder_.get(); }

 private:
  ProtectedFolder() = default;

  std::filesystem::path path_;
  std::wstring name_;
  ProtectedFolderContents contents_ = ProtectedFolderContents::kept;
  UniqueHandle parent_;  // the Windows directory's Temp
  UniqueHandle folder_;
  std::optional<BY_HANDLE_FILE_INFORMATION> identity_;
  bool checked_ = false;  // its owner and name checked: its contents may be removed by name
};

// The identity of an open entry (volume and file index among it); none when it
// cannot be read.
[[nodiscard]] std::optional<BY_HANDLE_FILE_INFORMATION> entry_identity(HANDLE entry);
// Whether two identities name the same entry of the same volume.
[[nodiscard]] bool same_entry(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b);

// Removes the entry `name` of the held `directory` only while it is the entry
// `made`: opened anew with delete access (the entry itself, never what a link leads
// to), its identity compared, then marked for removal. `options` tells a directory
// (FILE_DIRECTORY_FILE) from a file (FILE_NON_DIRECTORY_FILE). Tried again for a
// few seconds while refused in a way that ends once another process lets go: an
// ended child's image and working folder can stay held for a moment after it ended.
void remove_entry_if_made(HANDLE directory, const std::wstring& name, const BY_HANDLE_FILE_INFORMATION& made,
                          ULONG options);

}  // namespace tv::diagnostics::win32
