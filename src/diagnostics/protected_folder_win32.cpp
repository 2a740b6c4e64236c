#include "diagnostics/protected_folder_win32.hpp"

#include <aclapi.h>
#include <sddl.h>

#include <chrono>

#include "diagnostics/open_relative_win32.hpp"
#include "diagnostics/temporary_names.hpp"

namespace tv::diagnostics::win32 {
namespace {

namespace fs = std::filesystem;

// Owner Administrators; protected list: full control for SYSTEM and Administrators,
// inherited by everything inside. Nobody else may write, rename or delete anything.
constexpr wchar_t folder_security[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
constexpr std::string_view administrators_sid = "S-1-5-32-544";
constexpr std::string_view system_sid = "S-1-5-18";

std::unexpected<IoError> step_failed(std::string_view step) {
  return std::unexpected(custom_error(IoErrorKind::Other, "protected folder: " + std::string(step)));
}

// <Windows directory>\Temp: users may not change what administrators create there.
// The system's own answer, not the environment's SystemRoot.
fs::path windows_temporary_folder() {
  wchar_t buffer[MAX_PATH];
  const UINT length = GetSystemWindowsDirectoryW(buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return fs::path(std::wstring(buffer, length)) / L"Temp";
}

// The held folder itself: a plain directory, owned by Administrators or SYSTEM.
bool held_folder_protected(HANDLE folder, const ProtectedFolderPoints& points) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(folder, FileAttributeTagInfo, &tag, sizeof tag)) return false;
  if ((tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != FILE_ATTRIBUTE_DIRECTORY)
    return false;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS)
    return false;
  LPSTR text = nullptr;
  const bool converted = owner && ConvertSidToStringSidA(owner, &text);
  const std::string sid = converted ? std::string(text) : std::string();
  if (converted) LocalFree(text);
  LocalFree(descriptor);
  if (!converted) return false;
  const std::string read = points.owner_as_read ? points.owner_as_read(sid) : sid;
  return read == administrators_sid || read == system_sid;
}

// Whether the name still leads to the held entry, the name's last part not followed.
bool name_leads_to(const fs::path& name, HANDLE held) {
  const UniqueHandle by_name(CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!by_name) return false;
  const auto found = entry_identity(by_name.get());
  const auto expected = entry_identity(held);
  return found && expected && (found->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
         same_entry(*found, *expected);
}

// Runs `attempt` (the Windows error of a refusal, or none once done) again while the
// refusal is one that ends once another process has let go. Nothing can be waited on
// instead.
template <class Attempt>
void retry_while_held(Attempt attempt) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    const std::optional<DWORD> refused = attempt();
    if (!refused) return;
    if ((*refused != ERROR_SHARING_VIOLATION && *refused != ERROR_ACCESS_DENIED && *refused != ERROR_DIR_NOT_EMPTY) ||
        std::chrono::steady_clock::now() >= deadline)
      return;
    Sleep(20);
  }
}

std::optional<DWORD> mark_for_removal(HANDLE handle) {
  FILE_DISPOSITION_INFO remove{TRUE};
  if (SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove)) return std::nullopt;
  return GetLastError();
}

}  // namespace

std::optional<BY_HANDLE_FILE_INFORMATION> entry_identity(HANDLE entry) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(entry, &info)) return std::nullopt;
  return info;
}

bool same_entry(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

void remove_entry_if_made(HANDLE directory, const std::wstring& name, const BY_HANDLE_FILE_INFORMATION& made,
                          ULONG options) {
  retry_while_held([&]() -> std::optional<DWORD> {
    auto again = open_relative(directory, name, DELETE | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, options);
    if (!again) return static_cast<DWORD>(status_error(again.error()).os_code.value_or(0));
    const auto found = entry_identity(again->get());
    if (!found || !same_entry(*found, made)) return std::nullopt;
    return mark_for_removal(again->get());
  });
}

ProtectedFolder::~ProtectedFolder() {
  if (!folder_) return;  // moved from
  if (contents_ == ProtectedFolderContents::removed && checked_) {
    // By its name, which leads to the held folder (checked at its creation; it cannot
    // be renamed while held): only what administrators and SYSTEM put there.
    retry_while_held([this]() -> std::optional<DWORD> {
      if (remove_contents(path_.native())) return std::nullopt;
      return ERROR_DIR_NOT_EMPTY;
    });
  }
  folder_.reset();
  if (identity_) remove_entry_if_made(parent_.get(), name_, *identity_, FILE_DIRECTORY_FILE);
}

std::expected<ProtectedFolder, IoError> ProtectedFolder::create(std::wstring_view prefix,
                                                                ProtectedFolderContents contents,
                                                                const ProtectedFolderPoints& points) {
  const fs::path root = windows_temporary_folder();
  if (root.empty()) return step_failed("the Windows directory is unreadable");
  const auto suffix = random_hex(8);
  if (!suffix) return step_failed("no random name");
  UniqueHandle parent(CreateFileW(root.c_str(), FILE_TRAVERSE | FILE_ADD_SUBDIRECTORY,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!parent) return std::unexpected(last_error());

  // Created with its access list and held from that moment: without delete sharing
  // it cannot be renamed or replaced while it lives.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(folder_security, SDDL_REVISION_1, &descriptor, nullptr))
    return std::unexpected(last_error());
  const std::wstring name = std::wstring(prefix) + *suffix;
  auto held = open_relative(parent.get(), name,
                            FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE, FILE_DIRECTORY_FILE, descriptor);
  LocalFree(descriptor);
  if (!held) return std::unexpected(status_error(held.error()));
  ProtectedFolder folder;
  folder.path_ = root / name;
  folder.name_ = name;
  folder.contents_ = contents;
  folder.parent_ = std::move(parent);
  folder.folder_ = std::move(*held);
  folder.identity_ = entry_identity(folder.folder_.get());
  if (!folder.identity_) return step_failed("its identity is unreadable");

  if (points.created) points.created(folder.path_);
  if (!held_folder_protected(folder.folder_.get(), points))
    return step_failed("not a plain folder owned by Administrators or SYSTEM");
  if (!name_leads_to(folder.path_, folder.folder_.get())) return step_failed("its name leads elsewhere");
  folder.checked_ = true;
  return folder;
}

}  // namespace tv::diagnostics::win32
