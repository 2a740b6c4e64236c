#pragma once
// Whether the user who asked for an elevated job could do it themselves: an access
// check of an open directory against the user's own unelevated token (the linked
// token of an elevated process; the process's own token where there is no split).
#include <windows.h>

#include <expected>
#include <string>

#include "diagnostics/io_error.hpp"

namespace tv::installation {

inline constexpr std::string_view user_may_not_write_text = "当前Windows用户无权写入该官方配置目录，已停止保存";
inline constexpr std::string_view user_access_unknown_text = "无法确认当前Windows用户对官方配置目录的写入权限";

// `directory` is opened with READ_CONTROL; `path` names it for the test build's override.
[[nodiscard]] std::expected<bool, diagnostics::IoError> user_has_access(HANDLE directory, const std::wstring& path,
                                                                        DWORD rights);

}  // namespace tv::installation
