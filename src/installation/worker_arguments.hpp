#pragma once
// The worker role's command line: the executable, "--installation-worker", the
// pipe name, the nonce, the parent's process id and the user's SID.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tv::installation {

inline constexpr std::wstring_view pipe_name_prefix = L"\\\\.\\pipe\\Tessarin-install-";
inline constexpr std::string_view arguments_invalid_text = "授权参数无效";
inline constexpr std::string_view parent_invalid_text = "授权父进程无效";

struct WorkerArguments {
  std::wstring pipe_name;
  std::string nonce;  // as received, for the greeting
  std::uint32_t parent_process_id = 0;
  std::string sid;
};

// 64 hexadecimal digits of either case.
[[nodiscard]] bool is_hex_digits(std::wstring_view text, std::size_t count);
// One optional "+", then 1 or more decimal digits, at most 4294967295.
[[nodiscard]] std::expected<std::uint32_t, std::string> parse_parent_process_id(std::wstring_view text);
// The whole command line, checked in order; the first failing check's text.
[[nodiscard]] std::expected<WorkerArguments, std::string> parse_worker_arguments(
    const std::vector<std::wstring>& arguments);

// Lower-case hexadecimal digits of the bytes, appended to `out`.
void hex_lower(const unsigned char* bytes, std::size_t count, std::string& out);

}  // namespace tv::installation
