/*
 * Opens or creates an entry relative to a directory handle through NtCreateFile and translates the
 * NTSTATUS values that come back. open_relative hands out either an owning handle or the raw
 * status. Callers can test that status with is_not_found_status before status_error turns it into
 * a Windows error.
 */
#include "diagnostics/open_relative_win32.hpp"

namespace tv::diagnostics::win32 {

std::expected<UniqueHandle, NTSTATUS> open_relative(HANDLE directory, std::wstring_view name, ACCESS_MASK access,
                                                    ULONG share, ULONG disposition, ULONG options,
                                                    PSECURITY_DESCRIPTOR security) {
  UNICODE_STRING unicode_name;
  unicode_name.Buffer = const_cast<PWSTR>(name.data());
  // Lengths are in bytes, not characters ("ab" gives 4), so the name needs no terminating null.
  unicode_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  unicode_name.MaximumLength = unicode_name.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &unicode_name, OBJ_CASE_INSENSITIVE, directory, security);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  // SYNCHRONIZE is added because FILE_SYNCHRONOUS_IO_NONALERT requires it.
  const NTSTATUS status = NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                                       share, disposition,
                                       options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  // Errors and warnings have the top bit set and so are negative; informational statuses count as
  // success.
  if (status < 0) return std::unexpected(status);
  return UniqueHandle(handle);
}

IoError status_error(NTSTATUS status) { return os_error(static_cast<std::int32_t>(RtlNtStatusToDosError(status))); }

bool is_not_found_status(NTSTATUS status) {
  // STATUS_OBJECT_NAME_NOT_FOUND, STATUS_OBJECT_PATH_NOT_FOUND
  return status == static_cast<NTSTATUS>(0xC0000034L) || status == static_cast<NTSTATUS>(0xC000003AL);
}

}  // namespace tv::diagnostics::win32
