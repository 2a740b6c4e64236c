// Reading the log files, the snapshot's values and the reveal's record: the parts
// of the diagnostics export that need no system call.
#include "diagnostics/diagnostics_document.hpp"

#include <cstdio>

#include "diagnostics/text_encoding.hpp"

namespace tv::diagnostics {

// This PowerShell script prints one compressed JSON object with the owner and access rules of four
// fixed files. Accounts are reduced to roles such as "current_user" or "other", so their SIDs stay
// out of the output. The "Stop" preference turns errors of Get-Acl into exceptions, so a file that
// cannot be read becomes an entry with readable false and an error code, and the loop goes on.
std::string_view acl_inspection_script() {
  static constexpr std::string_view script =
      R"($ErrorActionPreference='Stop';)"
      "\n"
      R"($identity=[Security.Principal.WindowsIdentity]::GetCurrent(); $user=$identity.User.Value;)"
      "\n"
      R"(function Role([string]$sid) { if($sid -eq $user){return 'current_user'};switch($sid){'S-1-5-18'{'system'};'S-1-3-4'{'owner_rights'};'S-1-5-32-544'{'administrators'};'S-1-1-0'{'everyone'};default{'other'}} })"
      "\n"
      R"($files=@();foreach($name in @('config.toml','auth.json','.tessarin-connection-transaction.json','.tessarin-connection.lock')){)"
      "\n"
      R"(try{$acl=Get-Acl -LiteralPath (Join-Path $env:TESSARIN_DIAGNOSTIC_ROOT $name);)"
      "\n"
      R"($rules=@($acl.GetAccessRules($true,$true,[Security.Principal.SecurityIdentifier])|ForEach-Object{[ordered]@{principal=(Role $_.IdentityReference.Value);access=$_.AccessControlType.ToString();rights=[long]$_.FileSystemRights;inherited=$_.IsInherited}});)"
      "\n"
      R"($files+=@([ordered]@{file=$name;readable=$true;owner=(Role $acl.GetOwner([Security.Principal.SecurityIdentifier]).Value);inheritance_protected=$acl.AreAccessRulesProtected;rules=$rules});)"
      "\n"
      R"(}catch{$files+=@([ordered]@{file=$name;readable=$false;hresult=$_.Exception.HResult})}})"
      "\n"
      R"([ordered]@{os_version=[Environment]::OSVersion.Version.ToString();default_owner_is_current_user=($identity.Owner.Value -eq $user);files=$files}|ConvertTo-Json -Depth 7 -Compress)";
  return script;
}

// Appends to the reading it is given, so several texts can be gathered in turn. A line that
// read_event refuses adds one issue and does not stop the rest.
void read_log_text(std::string_view text, LogReading& into) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    std::string_view line = feed == std::string_view::npos ? text.substr(start) : text.substr(start, feed - start);
    // A "\r" goes only as part of a "\r\n" ending; on a last line without a line feed it remains.
    if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto record = read_event(line)) into.events.push_back(std::move(*record));
    else into.issues.emplace_back("invalid-log-record-skipped");
    if (feed == std::string_view::npos) break;
    // After a final line feed start equals the text's size and the loop ends, so no empty last
    // line is reported.
    start = feed + 1;
  }
}

// Takes the events to be in order from oldest to newest and returns how many it dropped: with 5
// events and a limit of 3, the first 2 go and the result is 2.
std::uint64_t keep_newest_events(std::vector<Event>& events, std::size_t limit) {
  if (events.size() <= limit) return 0;
  const std::size_t older = events.size() - limit;
  events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(older));
  return older;
}

nlohmann::json security_unavailable(std::string_view reason) {
  return nlohmann::json{{"available", false}, {"reason", reason}};
}

// No output and output that is not JSON give different reasons, so a reader can tell a failed
// inspection from a garbled one.
nlohmann::json security_from_output(const std::optional<std::string>& successful_stdout) {
  if (!successful_stdout) return security_unavailable("acl_inspection_failed");
  // The false turns exceptions off; a syntax error then yields a discarded value, which is tested
  // next.
  nlohmann::json value = nlohmann::json::parse(*successful_stdout, nullptr, false);
  if (value.is_discarded()) return security_unavailable("parse_failed");
  return value;
}

RevealResult reveal_success() { return RevealResult{true, "file_manager_select_file", std::nullopt, std::nullopt}; }

RevealResult reveal_failure(std::string_view stage, const IoError& error) {
  return RevealResult{false, std::string(stage), std::string(io_error_kind_name(error.kind)), error.os_code};
}

// Goes through the unsigned type to show the bit pattern of negative codes: -2147024894 becomes
// "0x80070002". These 10 characters and the terminator fit the buffer.
std::string error_hex(std::int32_t code) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(code)));
  return buffer;
}

// Missing values are written as null, so the record has the same five keys on success and failure.
nlohmann::json reveal_result_to_value(const RevealResult& result) {
  nlohmann::json value = nlohmann::json::object();
  value["selected"] = result.selected;
  value["stage"] = result.stage;
  value["error_kind"] = result.error_kind ? nlohmann::json(*result.error_kind) : nlohmann::json(nullptr);
  value["os_error"] = result.os_error ? nlohmann::json(*result.os_error) : nlohmann::json(nullptr);
  value["error_hex"] = result.os_error ? nlohmann::json(error_hex(*result.os_error)) : nlohmann::json(nullptr);
  return value;
}

// Carries only two of the keys of a finished record; the error keys are absent here, not null.
nlohmann::json reveal_pending_value() { return nlohmann::json{{"selected", false}, {"stage", "pending"}}; }

// No text for a successful reveal; otherwise the prefix and stage, with the code in hex only when
// the system gave one.
std::optional<std::string> reveal_error_text(const RevealResult& result) {
  if (result.selected) return std::nullopt;
  std::string text(reveal_error_prefix);
  text += result.stage;
  if (result.os_error) {
    text += "，系统错误 ";
    text += error_hex(*result.os_error);
  }
  return text;
}

// Turns a path into the plain form for the shell: "\\?\C:\a" becomes "C:\a" and "\\?\UNC\srv\s"
// becomes "\\srv\s". Paths with neither a drive nor a leading "\\", and other verbatim forms, give
// none. An embedded zero is refused because it would cut the path short for a reader of
// zero-terminated text.
std::optional<std::wstring> shell_display_path(std::wstring_view path) {
  if (path.find(L'\0') != std::wstring_view::npos) return std::nullopt;
  std::wstring out;
  if (path.starts_with(LR"(\\?\)")) {
    const std::wstring_view rest = path.substr(4);
    if (rest.size() >= 4 && (rest[0] == L'U' || rest[0] == L'u') && (rest[1] == L'N' || rest[1] == L'n') &&
        (rest[2] == L'C' || rest[2] == L'c') && rest[3] == L'\\') {
      out = LR"(\\)";
      out += rest.substr(4);
    } else if (rest.size() >= 2 && rest[1] == L':' &&
               ((rest[0] >= L'A' && rest[0] <= L'Z') || (rest[0] >= L'a' && rest[0] <= L'z'))) {
      out = rest;
    } else {
      return std::nullopt;
    }
  } else {
    const bool drive = path.size() >= 2 && path[1] == L':' &&
                       ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
    const bool unc = path.starts_with(LR"(\\)");
    if (!drive && !unc) return std::nullopt;
    out = path;
  }
  // A UNC form must begin with a server name. What follows "\\?\UNC\", or a path
  // that begins "\\.\" or "\\?/", would otherwise reach the shell as a device or
  // verbatim path ("\\?\UNC\?\s" as "\\?\s").
  if (out.starts_with(LR"(\\)")) {
    const std::wstring_view rest = std::wstring_view(out).substr(2);
    // Without a further separator find_first_of gives npos, and everything left counts as the
    // server.
    const std::wstring_view server = rest.substr(0, rest.find_first_of(L"\\/"));
    if (server.empty() || server == L"." || server == L".." || server == L"?") return std::nullopt;
  }
  // The terminator is part of the text, so size() is one more than the path's length.
  out.push_back(L'\0');
  return out;
}

std::optional<nlohmann::json> diagnostics_export_to_value(const DiagnosticsExport& result) {
  // An unpaired surrogate gives none instead of a changed path; past this test the lossy
  // conversion has nothing to replace.
  if (!valid_utf16(result.path)) return std::nullopt;
  nlohmann::json value = nlohmann::json::object();
  value["path"] = utf16_to_utf8_lossy(result.path);
  value["revealed"] = result.revealed;
  value["reveal_error"] = result.reveal_error ? nlohmann::json(*result.reveal_error) : nlohmann::json(nullptr);
  value["export_warning"] = result.export_warning ? nlohmann::json(*result.export_warning) : nlohmann::json(nullptr);
  return value;
}

std::optional<std::string> pretty_document(const nlohmann::json& document) {
  try {
    // By default dump throws on a string that is not valid UTF-8; the caller gets none instead of
    // an exception.
    return document.dump(2);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace tv::diagnostics
