#include "windows_store/protected_installer_win32.hpp"

#include <optional>
#include <vector>

#include "diagnostics/open_relative_win32.hpp"
#include "download/file_hash.hpp"
#include "windows_store/store_repair_limits.hpp"

namespace tv::windows_store {
namespace {

namespace fs = std::filesystem;
using diagnostics::win32::entry_identity;
using diagnostics::win32::open_relative;
using diagnostics::win32::same_entry;
using diagnostics::win32::UniqueHandle;

constexpr DWORD chunk_size = 64 * 1024;

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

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

}  // namespace

ProtectedInstallerCopy::~ProtectedInstallerCopy() {
  // A handle with delete access is opened only now, to the copy made and nothing
  // else; the folder goes after it (as a member).
  file_handle_.reset();
  if (file_identity_ && folder_.handle())
    diagnostics::win32::remove_entry_if_made(folder_.handle(), file_name_, *file_identity_, FILE_NON_DIRECTORY_FILE);
}

std::expected<ProtectedInstallerCopy, std::string> ProtectedInstallerCopy::create(const fs::path& installer,
                                                                                  std::string_view verified_sha256) {
  if (!installer.has_filename()) return fail(text_protected_copy_failed);
  auto folder = diagnostics::win32::ProtectedFolder::create(
      L"tv-store-installer-", diagnostics::win32::ProtectedFolderContents::kept,
      {.owner_as_read = protected_folder_owner_as_read, .created = protected_folder_created});
  if (!folder) return fail(text_protected_copy_failed);
  ProtectedInstallerCopy copy(std::move(*folder));

  const UniqueHandle source(
      CreateFileW(installer.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!source) return fail(text_protected_copy_failed);
  const std::wstring file_name = installer.filename().native();
  {
    // Delete access while it is written, so that a copy whose identity cannot be
    // read is removed through this very handle.
    auto target = open_relative(copy.folder_.handle(), file_name, GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                FILE_CREATE, FILE_NON_DIRECTORY_FILE);
    if (!target) return fail(text_protected_copy_failed);
    copy.file_ = copy.folder_.path() / file_name;
    copy.file_name_ = file_name;
    copy.file_identity_ = entry_identity(target->get());
    if (!copy.file_identity_) {
      FILE_DISPOSITION_INFO remove{TRUE};
      SetFileInformationByHandle(target->get(), FileDispositionInfo, &remove, sizeof remove);
      return fail(text_protected_copy_failed);
    }
    if (!copy_all(source.get(), target->get())) return fail(text_protected_copy_failed);
  }
  // Writing ends; the copy is opened again through the held folder for reading only,
  // sharing reading only, and kept so until the run is over: no one can write, rename
  // or delete it, and the installer can still read its own file (a handle with delete
  // access would refuse every open that does not share deleting). It must be the
  // file just written.
  auto reader = open_relative(copy.folder_.handle(), file_name, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN,
                              FILE_NON_DIRECTORY_FILE);
  if (!reader) return fail(text_protected_copy_failed);
  copy.file_handle_ = std::move(*reader);
  const auto reopened = entry_identity(copy.file_handle_.get());
  if (!reopened || !same_entry(*reopened, *copy.file_identity_)) return fail(text_protected_copy_failed);
  const auto digest = sha256_of(copy.file_handle_.get());
  if (!digest) return fail(text_protected_copy_failed);
  if (*digest != verified_sha256) return fail(text_protected_copy_mismatch);
  return copy;
}

}  // namespace tv::windows_store
