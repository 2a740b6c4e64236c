#pragma once
// Opening or creating an entry by its name inside a directory held open: no path
// is walked again, so the entry lies in the very directory the handle holds,
// whatever has since been renamed or put in that directory's place. The entry
// itself is opened, never what a link or reparse point leads to.
#include <windows.h>
#include <winternl.h>

#include <expected>
#include <string_view>

#include "diagnostics/io_error.hpp"
#include "diagnostics/win32_handle.hpp"

namespace tv::diagnostics::win32 {

// `disposition` and `options` are NtCreateFile's (FILE_OPEN, FILE_CREATE;
// FILE_DIRECTORY_FILE, FILE_NON_DIRECTORY_FILE); synchronous I/O is added. A created
// entry takes `security` as its descriptor (none: inherited from the directory).
// Fails with the NTSTATUS of the call.
[[nodiscard]] std::expected<UniqueHandle, NTSTATUS> open_relative(HANDLE directory, std::wstring_view name,
                                                                  ACCESS_MASK access, ULONG share, ULONG disposition,
                                                                  ULONG options,
                                                                  PSECURITY_DESCRIPTOR security = nullptr);

// The Windows error behind an NTSTATUS.
[[nodiscard]] IoError status_error(NTSTATUS status);

// Whether the status means that no entry of that name is there.
[[nodiscard]] bool is_not_found_status(NTSTATUS status);

}  // namespace tv::diagnostics::win32
