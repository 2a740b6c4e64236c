#pragma once
// Process entry of the installation worker role.
#include <string_view>

namespace tv::installation {

// The first argument that selects the worker role, compared byte for byte.
inline constexpr std::wstring_view worker_argument = L"--installation-worker";

// This version has no installation worker: the role ends at once with this text.
inline constexpr std::string_view worker_unavailable_text = "此版本尚未提供安装授权组件，未执行任何安装或配置操作";

// Reads the process's command line. When its first argument is exactly
// `--installation-worker`, runs the worker role to its end and ends the process
// itself with exit code 0 on success or 1 on failure; it never returns then.
// Otherwise it returns at once and the caller goes on as the application.
void installation_worker_entry();

}  // namespace tv::installation
