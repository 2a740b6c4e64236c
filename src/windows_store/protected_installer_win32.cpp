#include "windows_store/protected_installer_win32.hpp"

#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <optional>
#include <vector>

#include "diagnostics/open_relative_win32.hpp"
#include "diagnostics/temporary_names.hpp"
#include "download/file_hash.hpp"
#include "windows_store/store_repair_limits.hpp"

namespace tv::windows_store {
namespace {

namespace fs = std::filesystem;
using diagnostics::win32::open_relative;
using diagnostics::win32::UniqueHandle;

constexpr DWORD chunk_size = 64 * 1024;

// Owner Administrators; protected list: full control for SYSTEM and Administrators,
// inherited by the copy. Nobody else may write, rename or delete anything inside.
constexpr wchar_t folder_security[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
constexpr std::string_view administrators_sid = "S-1-5-32-544";
constexpr std::string_view system_sid = "S-1-5-18";

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// <Windows directory>\Temp: users may not change what administrators create there.
// The system's own answer, not the environment's SystemRoot.
fs::path windows_temporary_folder() {
  wchar_t buffer[MAX_PATH];
  const UINT length = GetSystemWindowsDirectoryW(buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return fs::path(std::wstring(buffer, length)) / L"Temp";
}

std::optional<BY_HANDLE_FILE_INFORMATION> information(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return info;
}

bool same_entry(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// The held folder itself: a plain directory, owned by Administrators or SYSTEM.
bool held_folder_protected(HANDLE folder) {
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
  const std::string read = protected_folder_owner_as_read(sid);
  return read == administrators_sid || read == system_sid;
}

// Whether the name still leads to the held entry, the name's last part not followed.
// The installer is started by name, so the name must lead where the checks were made.
bool name_leads_to(const fs::path& name, HANDLE held) {
  const UniqueHandle by_name(CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!by_name) return false;
  const auto found = information(by_name.get());
  const auto expected = information(held);
  return found && expected && (found->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
         same_entry(*found, *expected);
}

// SHA-256 of the open file from its start.
std::optional<std::string> sha256_of(HANDLE file) {
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return std::nullopt;
  auto digest = download::hash_open_file(file);
  if (!digest) return std::nullopt;
  return std::move(*digest);
}

bool copy_all(HANDLE from, HANDLE to) {
  std::vector<unsigned char> buffer(chunk_size);
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(from, buffer.data(), chunk_size, &read, nullptr)) return false;
    if (read == 0) return FlushFileBuffers(to) != 0;
    DWORD written = 0;
    if (!WriteFile(to, buffer.data(), read, &written, nullptr) || written != read) return false;
  }
}

// Runs `attempt` (the Windows error of a refusal, or none once done) again while
// the refusal is one that ends once the installer's process has let go: its image
// and its working folder can stay held for a moment after it has ended. Nothing can
// be waited on instead.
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

ProtectedInstallerCopy::~ProtectedInstallerCopy() {
  // The copy wherever its name now is; its handle has delete access.
  if (file_handle_) retry_while_held([this] { return mark_for_removal(file_handle_.get()); });
  file_handle_.reset();
  if (!folder_handle_) return;
  folder_handle_.reset();
  // The folder is opened again for removal and removed only when it is the folder
  // made; once its name leads elsewhere nothing is removed.
  retry_while_held([this]() -> std::optional<DWORD> {
    auto again = open_relative(parent_handle_.get(), folder_name_, DELETE | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, FILE_DIRECTORY_FILE);
    if (!again) return static_cast<DWORD>(diagnostics::win32::status_error(again.error()).os_code.value_or(0));
    const auto found = information(again->get());
    if (!found || !folder_identity_ || !same_entry(*found, *folder_identity_)) return std::nullopt;
    return mark_for_removal(again->get());
  });
}

std::expected<ProtectedInstallerCopy, std::string> ProtectedInstallerCopy::create(const fs::path& installer,
                                                                                  std::string_view verified_sha256) {
  const fs::path root = windows_temporary_folder();
  const auto suffix = diagnostics::win32::random_hex(8);
  if (root.empty() || !suffix || !installer.has_filename()) return fail(text_protected_copy_failed);
  UniqueHandle parent(CreateFileW(root.c_str(), FILE_TRAVERSE | FILE_ADD_SUBDIRECTORY,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!parent) return fail(text_protected_copy_failed);

  // Created with its access list and held from that moment: without delete sharing
  // it cannot be renamed or replaced while it lives.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(folder_security, SDDL_REVISION_1, &descriptor, nullptr))
    return fail(text_protected_copy_failed);
  const std::wstring name = L"tv-store-installer-" + *suffix;
  auto folder = open_relative(parent.get(), name,
                              FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE, FILE_DIRECTORY_FILE, descriptor);
  LocalFree(descriptor);
  if (!folder) return fail(text_protected_copy_failed);
  ProtectedInstallerCopy copy;
  copy.folder_ = root / name;
  copy.folder_name_ = name;
  copy.parent_handle_ = std::move(parent);
  copy.folder_handle_ = std::move(*folder);
  copy.folder_identity_ = information(copy.folder_handle_.get());

  protected_folder_created(copy.folder_);
  if (!held_folder_protected(copy.folder_handle_.get()) || !name_leads_to(copy.folder_, copy.folder_handle_.get()))
    return fail(text_protected_copy_failed);

  const UniqueHandle source(
      CreateFileW(installer.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!source) return fail(text_protected_copy_failed);
  const std::wstring file_name = installer.filename().native();
  std::optional<BY_HANDLE_FILE_INFORMATION> written;
  {
    auto target = open_relative(copy.folder_handle_.get(), file_name, GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                FILE_CREATE, FILE_NON_DIRECTORY_FILE);
    if (!target) return fail(text_protected_copy_failed);
    copy.file_ = copy.folder_ / file_name;
    copy.file_handle_ = std::move(*target);
    if (!copy_all(source.get(), copy.file_handle_.get())) return fail(text_protected_copy_failed);
    written = information(copy.file_handle_.get());
    if (!written) return fail(text_protected_copy_failed);
  }
  // Writing ends; the copy is opened again through the held folder, read sharing
  // only, and kept so until the run is over. It must be the file just written.
  copy.file_handle_.reset();
  auto reader = open_relative(copy.folder_handle_.get(), file_name, GENERIC_READ | DELETE, FILE_SHARE_READ, FILE_OPEN,
                              FILE_NON_DIRECTORY_FILE);
  if (!reader) {
    // Removed again through a handle of its own where it can be.
    if (auto leftover = open_relative(copy.folder_handle_.get(), file_name, DELETE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                      FILE_NON_DIRECTORY_FILE))
      copy.file_handle_ = std::move(*leftover);
    return fail(text_protected_copy_failed);
  }
  copy.file_handle_ = std::move(*reader);
  const auto reopened = information(copy.file_handle_.get());
  if (!reopened || !same_entry(*reopened, *written)) return fail(text_protected_copy_failed);
  const auto digest = sha256_of(copy.file_handle_.get());
  if (!digest) return fail(text_protected_copy_failed);
  if (*digest != verified_sha256) return fail(text_protected_copy_mismatch);
  return copy;
}

}  // namespace tv::windows_store
