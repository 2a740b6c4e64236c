#pragma once
// Whether the user who asked for an elevated job could do it themselves: access
// checks of open files and directories against the user's own unelevated token
// (the linked token of an elevated process; the process's own token where there is
// no split). The security descriptors are read with their mandatory label, so an
// object labelled above the user's integrity level grants what the label allows only.
#include <windows.h>

#include <expected>
#include <string>

#include "diagnostics/io_error.hpp"

namespace tv::installation {

inline constexpr std::string_view user_may_not_write_text = "当前Windows用户无权写入该官方配置目录，已停止保存";
inline constexpr std::string_view user_access_unknown_text = "无法确认当前Windows用户对官方配置目录的写入权限";

// Whether the user is granted all of `rights` on the object. `object` is opened with
// READ_CONTROL; `path` names it for the test build's override.
[[nodiscard]] std::expected<bool, diagnostics::IoError> user_has_access(HANDLE object, const std::wstring& path,
                                                                        DWORD rights);

// Whether the user could replace or remove the file themselves: write access to it,
// and delete access to it or delete-child on its folder. Both opened with READ_CONTROL.
[[nodiscard]] std::expected<bool, diagnostics::IoError> user_may_replace(HANDLE folder, const std::wstring& folder_path,
                                                                         HANDLE file, const std::wstring& file_path);

}  // namespace tv::installation
