#pragma once
// Starting the official Codex app through Windows and telling whether it already
// runs in the user's session. Pure texts and readers here and in
// activation_rules.cpp; the Win32 side in activation_win32.cpp and
// running_check_win32.cpp.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::windows_activation {

inline constexpr std::wstring_view official_aumid = L"OpenAI.Codex_2p2nqsd0c76g0!App";
inline constexpr std::string_view official_family = "OpenAI.Codex_2p2nqsd0c76g0";
inline constexpr std::string_view activation_thread_name = "codex-msix-activation";
inline constexpr std::size_t process_id_limit = 512;

inline constexpr std::string_view text_process_check_failed = "无法检查官方应用进程的完整身份，已停止启动，请重新检查";
inline constexpr std::string_view text_process_answer_malformed = "应用进程身份检查返回异常，请重新检查";
inline constexpr std::string_view text_process_answer_too_many = "应用进程身份检查结果超出限制";
inline constexpr std::string_view text_app_name_invalid = "官方应用主程序名称无效";

// "Windows 官方应用激活失败（<stage>，HRESULT 0x<8 upper-case hex digits>）。…"
[[nodiscard]] std::string activation_failure_text(std::string_view stage, std::int32_t hresult);

// The process script's standard output: a JSON array of unsigned 32-bit ids, at
// most 512 of them; else the text for a malformed or oversized answer.
[[nodiscard]] std::expected<std::vector<std::uint32_t>, std::string> parse_process_ids(std::string_view output);

// The expected executable's last component without its extension, as the process
// list names the program; none when there is no such name (a bare root, a path
// ending in "..") or it is not valid text. A trailing separator does not remove it.
[[nodiscard]] std::optional<std::wstring> app_process_name(std::wstring_view expected_path);

// Launch: the registration must still be at the expected path; then activation.
[[nodiscard]] std::expected<std::uint32_t, std::string> launch_official_app(const std::filesystem::path& expected_path);
// Starts the thread "codex-msix-activation", waits for it and gives its result.
[[nodiscard]] std::expected<std::uint32_t, std::string> official_app_activation();
// The thread's body: COM in a single-threaded apartment, the activation manager,
// activation by the application user model id.
[[nodiscard]] std::expected<std::uint32_t, std::string> activate_official_app();

[[nodiscard]] std::expected<bool, std::string> official_app_running(const std::filesystem::path& expected_path);
[[nodiscard]] std::expected<bool, std::string> is_official_app_process(std::uint32_t process_id,
                                                                     const std::filesystem::path& expected_path,
                                                                     std::string_view expected_family);

}  // namespace tv::windows_activation
