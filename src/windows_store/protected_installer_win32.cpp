#include "windows_store/protected_installer_win32.hpp"

#include <sddl.h>

#include <chrono>
#include <vector>

#include "diagnostics/temporary_names.hpp"
#include "download/file_hash.hpp"

namespace tv::windows_store {
namespace {

namespace fs = std::filesystem;

constexpr DWORD chunk_size = 64 * 1024;

// Owner Administrators; protected list: full control for SYSTEM and Administrators,
// inherited by the copy. Nobody else may write, rename or delete anything inside.
constexpr wchar_t folder_security[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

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

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// The installer's image and its working folder can stay held for a moment after
// its process has ended, so a removal refused for that reason is tried again for a
// short while; nothing can be waited on instead.
template <class Remove>
void remove_when_released(Remove remove) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!remove()) {
    const DWORD error = GetLastError();
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED && error != ERROR_DIR_NOT_EMPTY) ||
        std::chrono::steady_clock::now() >= deadline)
      return;
    Sleep(20);
  }
}

}  // namespace

ProtectedInstallerCopy::ProtectedInstallerCopy(ProtectedInstallerCopy&& other) noexcept
    : folder_(std::move(other.folder_)),
      file_(std::move(other.file_)),
      folder_handle_(std::move(other.folder_handle_)),
      file_handle_(std::move(other.file_handle_)) {
  other.folder_.clear();
  other.file_.clear();
}

ProtectedInstallerCopy::~ProtectedInstallerCopy() {
  file_handle_.reset();
  if (!file_.empty()) remove_when_released([this] { return DeleteFileW(file_.c_str()) != FALSE; });
  folder_handle_.reset();
  if (!folder_.empty()) remove_when_released([this] { return RemoveDirectoryW(folder_.c_str()) != FALSE; });
}

std::expected<ProtectedInstallerCopy, std::string> ProtectedInstallerCopy::create(const fs::path& installer,
                                                                                  std::string_view verified_sha256) {
  const fs::path root = diagnostics::win32::temporary_folder();
  const auto suffix = diagnostics::win32::random_hex(8);
  if (root.empty() || !suffix || !installer.has_filename()) return fail(text_protected_copy_failed);

  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(folder_security, SDDL_REVISION_1, &descriptor, nullptr))
    return fail(text_protected_copy_failed);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  ProtectedInstallerCopy copy;
  const fs::path folder = root / (L"tv-store-installer-" + *suffix);
  const bool created = CreateDirectoryW(folder.c_str(), &attributes) != 0;
  LocalFree(descriptor);
  if (!created) return fail(text_protected_copy_failed);
  copy.folder_ = folder;
  // Held without delete sharing: the folder cannot be renamed or replaced while it lives.
  copy.folder_handle_ = diagnostics::win32::UniqueHandle(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                              nullptr, OPEN_EXISTING,
                                                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!copy.folder_handle_) return fail(text_protected_copy_failed);

  const diagnostics::win32::UniqueHandle source(
      CreateFileW(installer.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!source) return fail(text_protected_copy_failed);
  const fs::path file = folder / installer.filename();
  {
    const diagnostics::win32::UniqueHandle target(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!target) return fail(text_protected_copy_failed);
    copy.file_ = file;
    if (!copy_all(source.get(), target.get())) return fail(text_protected_copy_failed);
  }
  // Read back and kept open with read sharing only until the run is over.
  copy.file_handle_ = diagnostics::win32::UniqueHandle(
      CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!copy.file_handle_) return fail(text_protected_copy_failed);
  const auto digest = sha256_of(copy.file_handle_.get());
  if (!digest) return fail(text_protected_copy_failed);
  if (*digest != verified_sha256) return fail(text_protected_copy_mismatch);
  return copy;
}

}  // namespace tv::windows_store
