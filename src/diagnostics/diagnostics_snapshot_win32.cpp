// The local half of diagnostics.json: the two log files read without their lock,
// the log context, the connection files' facts and access lists, elevation.
#include <windows.h>

#include <chrono>

#include "diagnostics/diagnostics_export.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/process_identity.hpp"
#include "diagnostics/system_process.hpp"
#include "diagnostics/text_encoding.hpp"
#include "diagnostics/win32_handle.hpp"
#include "diagnostics/windows_path.hpp"

namespace tv::diagnostics {
namespace {

namespace fs = std::filesystem;
using namespace win32;

// Reads the whole file with every kind of sharing and no lock, at most `limit`
// bytes more than the size read before (a writer may be appending).
std::expected<std::string, DWORD> read_whole_file(const std::wstring& path, std::uint64_t limit) {
  const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(GetLastError());
  std::string text;
  char buffer[65536];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) return std::unexpected(GetLastError());
    if (read == 0) break;
    text.append(buffer, read);
    // The test follows the append, so the text can pass the limit by at most one buffer of 65,536
    // bytes; the loop then ends without an error and returns what it has.
    if (text.size() > limit) break;
  }
  return text;
}

void read_log_file(const fs::path& logs, std::string_view name, LogReading& reading) {
  const std::wstring path = (logs / fs::path(utf8_to_utf16_lossy(name))).wstring();
  if (!followed_metadata(path)) return;  // missing, or a dangling link
  const std::string prefix = std::string(name) + ": ";
  const auto entry = entry_metadata(path);
  // The entry itself is judged here, not what it points to, so a link whose target exists passes
  // the test above yet is refused for its reparse attribute. The size is joined from two 32-bit
  // halves; exactly 2,105,344 bytes still passes.
  if (!entry || (entry->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      ((static_cast<std::uint64_t>(entry->nFileSizeHigh) << 32) | entry->nFileSizeLow) > diagnostics_log_file_limit) {
    reading.issues.push_back(prefix + "unreadable-or-oversize");
    return;
  }
  // Twice the accepted size leaves room for records appended between the size check and the end of
  // the read.
  auto text = read_whole_file(path, 2 * diagnostics_log_file_limit);
  if (!text) {
    // Access denied, system error 5, on the current log reads "operations.jsonl:
    // os-error-Some(5)".
    reading.issues.push_back(prefix + "os-error-Some(" + std::to_string(text.error()) + ")");
    return;
  }
  // One invalid byte drops the whole file, not just its line, and None stands where a system code
  // would be.
  if (!valid_utf8(*text)) {
    reading.issues.push_back(prefix + "os-error-None");
    return;
  }
  read_log_text(*text, reading);
}

// Without a log context the object holds only initialized, so readers must not expect the other
// keys.
nlohmann::json logger_value(const fs::path& data_directory) {
  const auto facts = log_context_facts();
  if (!facts) return nlohmann::json{{"initialized", false}};
  nlohmann::json value = nlohmann::json::object();
  value["initialized"] = true;
  value["directory_ready"] = facts->log_directory.has_value();
  // Made valid UTF-8 first, because pretty_document gives no text for a document with invalid
  // UTF-8 and the export would then fail.
  value["last_write_error"] =
      facts->last_write_failure ? nlohmann::json(utf8_lossy(*facts->last_write_failure)) : nlohmann::json(nullptr);
  value["same_log_root"] = windows_paths_equal(facts->data_directory.native(), data_directory.native());
  value["session_id"] = facts->session_id;
  return value;
}

nlohmann::json security_value(const std::optional<fs::path>& codex_home) {
  if (!codex_home) return security_unavailable("official_home_unavailable");
  SystemCommand command = powershell_command(utf8_to_utf16_lossy(acl_inspection_script()));
  command.set_environment(L"TESSARIN_DIAGNOSTIC_ROOT", codex_home->wstring());
  const auto output = system_process(command, std::chrono::seconds(15));
  // A script that could not be run and one that ended in failure are treated alike: whatever it
  // printed is dropped.
  if (!output || !output->success) return security_from_output(std::nullopt);
  return security_from_output(output->stdout_text);
}

}  // namespace

nlohmann::json configuration_file_facts(const std::optional<fs::path>& codex_home, std::string_view file_name) {
  nlohmann::json entry = nlohmann::json::object();
  entry["file"] = file_name;
  entry["facts"] = codex_home ? file_facts_to_value(collect_file_facts(*codex_home / fs::path(utf8_to_utf16_lossy(file_name))))
                              : nlohmann::json(nullptr);
  return entry;
}

// export_diagnostics calls this before and after the reveal, so the second snapshot can hold
// records logged in between.
nlohmann::json diagnostics_snapshot(const fs::path& data_directory, const std::optional<fs::path>& codex_home) {
  nlohmann::json snapshot = nlohmann::json::object();
  LogReading reading;
  const fs::path logs = data_directory / L"logs";
  // The previous file must be read first, since the list has to run from oldest to newest before
  // keep_newest_events cuts it. With 3,000 and 2,500 records, the oldest 500 go and omitted is
  // 500.
  read_log_file(logs, "operations.previous.jsonl", reading);
  read_log_file(logs, "operations.jsonl", reading);
  const std::uint64_t omitted = keep_newest_events(reading.events);
  nlohmann::json events = nlohmann::json::array();
  for (const Event& record : reading.events) events.push_back(event_to_value(record));

  nlohmann::json files = nlohmann::json::array();
  for (std::string_view name : configuration_file_names) files.push_back(configuration_file_facts(codex_home, name));

  snapshot["config_location"] =
      environment_variable(L"CODEX_HOME") ? "CODEX_HOME-or-legacy-default" : "user-home/.codex";
  snapshot["configuration_files"] = std::move(files);
  // Fixed values, not computed: putting file contents or credentials into the snapshot means
  // changing these too.
  snapshot["contents_included"] = false;
  snapshot["credentials_included"] = false;
  snapshot["events"] = std::move(events);
  // Null means that no home was known, false that no metadata could be had for the file; a link
  // counts by its target.
  snapshot["legacy_record_present"] =
      codex_home ? nlohmann::json(followed_metadata((*codex_home / L".tessarin-connection-transaction.json").wstring())
                                      .has_value())
                 : nlohmann::json(nullptr);
  snapshot["log_read_issues"] = reading.issues;
  snapshot["logger"] = logger_value(data_directory);
  snapshot["official_home_available"] = codex_home.has_value();
  snapshot["omitted_older_events"] = omitted;
  const auto identity = process_identity();
  // Null keeps an unknown identity apart from a process known to run unelevated.
  snapshot["process_elevated"] = identity ? nlohmann::json(identity->elevated) : nlohmann::json(nullptr);
  snapshot["schema_version"] = 2;
  snapshot["security"] = security_value(codex_home);
  return snapshot;
}

}  // namespace tv::diagnostics
