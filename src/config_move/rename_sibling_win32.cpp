// Rename by handle: the file is opened without following links, checked through
// that same handle, and renamed in place with the native file-information call,
// which never replaces an existing name.
#include <windows.h>

#include <cstring>
#include <utility>
#include <vector>

#include "config_move/rename_request.hpp"
#include "config_move/rename_sibling.hpp"
#include "diagnostics/win32_handle.hpp"

namespace tv::config_move {
namespace {

namespace fs = std::filesystem;
using diagnostics::IoError;
using diagnostics::IoErrorKind;

// The two ntdll entry points used here, declared by hand (no driver-kit header).
struct IoStatusBlock {
  union {
    LONG status;
    void* pointer;
  };
  ULONG_PTR information;
};
using NtSetInformationFileFn = LONG(NTAPI*)(HANDLE file, IoStatusBlock* io_status, void* information, ULONG length,
                                            int information_class);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(LONG status);
constexpr int file_rename_information_class = 10;
constexpr LONG status_object_path_syntax_bad = static_cast<LONG>(0xC000003BL);

struct NtFunctions {
  NtSetInformationFileFn set_information_file = nullptr;
  RtlNtStatusToDosErrorFn status_to_dos_error = nullptr;
};

const NtFunctions& nt_functions() {
  static const NtFunctions functions = [] {
    NtFunctions found;
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
      found.set_information_file = reinterpret_cast<NtSetInformationFileFn>(
          reinterpret_cast<void*>(GetProcAddress(ntdll, "NtSetInformationFile")));
      found.status_to_dos_error = reinterpret_cast<RtlNtStatusToDosErrorFn>(
          reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    }
    return found;
  }();
  return functions;
}

using diagnostics::win32::UniqueHandle;

SiblingRenameError step_error(std::string step, IoError error, std::optional<std::int32_t> status = std::nullopt) {
  return SiblingRenameError{std::move(step), std::move(error), status};
}

SiblingRenameError step_os_error(std::string step) {
  return step_error(std::move(step), diagnostics::win32::last_error());
}

// The directory part of a path; none for a bare root.
std::optional<fs::path> parent_of(const fs::path& path) {
  if (!path.has_relative_path()) return std::nullopt;
  return path.parent_path();
}

bool names_a_file(const fs::path& path) {
  const fs::path name = path.filename();
  return !name.empty() && name != L"." && name != L"..";
}

// The destination as a full NT path ("\\??\\C:\\dir\\name"); empty when Windows
// cannot make it absolute.
std::wstring nt_path(const fs::path& destination) {
  const DWORD needed = GetFullPathNameW(destination.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return {};
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(destination.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return {};
  full.resize(length);
  if (full.rfind(LR"(\\?\)", 0) == 0) return LR"(\??\)" + full.substr(4);
  if (full.rfind(LR"(\\)", 0) == 0) return LR"(\??\UNC\)" + full.substr(2);
  return LR"(\??\)" + full;
}

LONG set_rename_information(const NtFunctions& nt, HANDLE file, std::u16string_view name) {
  const std::vector<unsigned char> layout = rename_request_buffer(name);
  // The call wants the structure's natural (8-byte) alignment.
  std::vector<std::uint64_t> request((layout.size() + 7) / 8, 0);
  std::memcpy(request.data(), layout.data(), layout.size());
  IoStatusBlock io_status{};
  return nt.set_information_file(file, &io_status, request.data(), static_cast<ULONG>(layout.size()),
                                 file_rename_information_class);
}

// The whole file from its start, in text that is wiped when it goes; the read
// buffer is wiped too before it is left.
std::expected<diagnostics::SecretText, IoError> read_from_start(HANDLE file, std::uint64_t size_hint) {
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(file, zero, nullptr, FILE_BEGIN))
    return std::unexpected(diagnostics::win32::last_error());
  diagnostics::SecretText bytes;
  bytes.reserve(static_cast<std::size_t>(size_hint));
  struct Chunk {
    char data[64 * 1024];
    ~Chunk() { diagnostics::secure_zero(data, sizeof data); }
  } chunk;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, chunk.data, sizeof chunk.data, &got, nullptr))
      return std::unexpected(diagnostics::win32::last_error());
    if (got == 0) return bytes;
    bytes.append({chunk.data, got});
  }
}

}  // namespace

std::expected<void, SiblingRenameError> rename_sibling(const fs::path& source, const fs::path& destination,
                                                       std::optional<std::string_view> expected) {
  if (!source.is_absolute() || parent_of(source) != parent_of(destination) || !names_a_file(destination))
    return std::unexpected(step_error("validate_sibling_paths",
                                      diagnostics::custom_error(IoErrorKind::InvalidInput, "source and destination are not siblings")));

  // DELETE | FILE_READ_ATTRIBUTES, plus GENERIC_READ to compare the contents.
  const DWORD access = DELETE | FILE_READ_ATTRIBUTES | (expected ? GENERIC_READ : 0);
  UniqueHandle file(CreateFileW(source.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
  if (!file) return std::unexpected(step_os_error("open_source_for_rename"));

  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return std::unexpected(step_os_error("query_source_handle"));
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    return std::unexpected(step_error("validate_source_type",
                                      diagnostics::custom_error(IoErrorKind::InvalidInput, "source is not an ordinary file")));

  if (expected) {
    const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size != expected->size())
      return std::unexpected(step_error("validate_source_length",
                                        diagnostics::custom_error(IoErrorKind::InvalidData, "source length differs")));
    auto bytes = read_from_start(file.get(), size);
    if (!bytes) return std::unexpected(step_error("read_expected_source", bytes.error()));
    if (bytes->view() != *expected)
      return std::unexpected(step_error("validate_source_contents",
                                        diagnostics::custom_error(IoErrorKind::InvalidData, "source contents differ")));
  }

  const NtFunctions& nt = nt_functions();
  if (!nt.set_information_file || !nt.status_to_dos_error)
    return std::unexpected(step_error("rename_handle", diagnostics::os_error(ERROR_PROC_NOT_FOUND)));
  const std::wstring name = destination.filename().native();
  LONG status = set_rename_information(nt, file.get(), std::u16string(name.begin(), name.end()));
  if (status == status_object_path_syntax_bad) {
    // Wine does not take a bare name without a root directory; the full path of
    // the same sibling is equivalent. Windows never answers a bare name this way.
    const std::wstring full = nt_path(destination);
    if (!full.empty()) status = set_rename_information(nt, file.get(), std::u16string(full.begin(), full.end()));
  }
  if (status < 0) {
    const auto code = static_cast<std::int32_t>(nt.status_to_dos_error(status));
    return std::unexpected(step_error("rename_handle", diagnostics::os_error(code), status));
  }
  return {};
}

}  // namespace tv::config_move
