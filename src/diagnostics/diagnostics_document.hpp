#pragma once
// The pure half of the diagnostics export: reading the operation-log files into
// records, the logger and access-list values of the local snapshot, the reveal's
// result, the path form handed to the shell, and the file's pretty JSON text.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/event.hpp"
#include "diagnostics/io_error.hpp"

namespace tv::diagnostics {

inline constexpr std::uint64_t diagnostics_log_file_limit = 0x202000;  // 2,105,344 bytes
inline constexpr std::size_t diagnostics_event_limit = 5000;
inline constexpr std::string_view diagnostics_file_name = "diagnostics.json";
inline constexpr std::string_view reveal_stage = "定位诊断文件";
inline constexpr std::string_view reveal_error_prefix = "文件定位失败：";
inline constexpr std::string_view export_warning_text = "文件已导出，但最后的定位结果未能更新到诊断文件";
inline constexpr std::string_view text_document_unwritable = "无法生成诊断记录";
inline constexpr std::string_view text_reveal_unwritable = "无法生成文件定位记录";

// The four connection files of the Codex home, in the order the snapshot lists them.
inline constexpr std::string_view configuration_file_names[4] = {
    "config.toml", "auth.json", ".tessarin-connection-transaction.json", ".tessarin-connection.lock"};

// The access-list inspection script (the Codex home arrives in
// TESSARIN_DIAGNOSTIC_ROOT; the script never holds the path).
[[nodiscard]] std::string_view acl_inspection_script();

// Records and problems met while reading the two log files.
struct LogReading {
  std::vector<Event> events;
  std::vector<std::string> issues;
};

// One log file's text split at line feeds (a carriage return before the feed
// dropped, no extra line after a final feed); every line, empty ones included,
// must be exactly one record, else one "invalid-log-record-skipped".
void read_log_text(std::string_view text, LogReading& into);

// The newest `limit` records, oldest first, and how many older ones were dropped.
[[nodiscard]] std::uint64_t keep_newest_events(std::vector<Event>& events, std::size_t limit = diagnostics_event_limit);

// The `security` value from the inspection's outcome: the script's output parsed as
// one JSON value, or the marker of why there is none.
[[nodiscard]] nlohmann::json security_unavailable(std::string_view reason);
[[nodiscard]] nlohmann::json security_from_output(const std::optional<std::string>& successful_stdout);

// The outcome of one reveal.
struct RevealResult {
  bool selected = false;
  std::string stage;
  std::optional<std::string> error_kind;
  std::optional<std::int32_t> os_error;
};
[[nodiscard]] RevealResult reveal_success();
[[nodiscard]] RevealResult reveal_failure(std::string_view stage, const IoError& error);
// "0x" and eight upper-case hexadecimal digits of the code as unsigned 32 bits.
[[nodiscard]] std::string error_hex(std::int32_t code);
[[nodiscard]] nlohmann::json reveal_result_to_value(const RevealResult& result);
[[nodiscard]] nlohmann::json reveal_pending_value();
// None when the file was shown; otherwise "文件定位失败：<stage>[，系统错误 0x…]".
[[nodiscard]] std::optional<std::string> reveal_error_text(const RevealResult& result);

// The path as the shell takes it: "\\?\C:\…" as "C:\…", "\\?\UNC\s\…" as "\\s\…",
// any other verbatim form refused, and so is a UNC form whose server is no server
// name (empty, ".", ".." or "?": a device or verbatim path); a NUL anywhere
// refused. Ends with a NUL.
[[nodiscard]] std::optional<std::wstring> shell_display_path(std::wstring_view path);

// The result of an export, as the page receives it (keys sorted).
struct DiagnosticsExport {
  std::wstring path;
  bool revealed = false;
  std::optional<std::string> reveal_error;
  std::optional<std::string> export_warning;
};
// None when the path is not valid Unicode.
[[nodiscard]] std::optional<nlohmann::json> diagnostics_export_to_value(const DiagnosticsExport& result);

// Two-space indented UTF-8 JSON without a final line feed; none when the document
// holds text that is not valid UTF-8.
[[nodiscard]] std::optional<std::string> pretty_document(const nlohmann::json& document);

}  // namespace tv::diagnostics
