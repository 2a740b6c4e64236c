// The two written forms of a record and the target labels of files.
#include <array>
#include <nlohmann/json.hpp>

#include "diagnostics/event.hpp"

namespace tv::diagnostics {
namespace {

// The keys are there even without a value: an absent one becomes null here, whereas record_object
// leaves its key out.
template <class Json>
Json facts_object(const FileFacts& facts) {
  Json out = Json::object();
  auto put = [&out](const char* key, const auto& value) {
    if (value) out[key] = *value;
    else out[key] = nullptr;
  };
  out["exists"] = facts.exists;
  put("readonly", facts.readonly);
  put("bytes", facts.bytes);
  put("windows_attributes", facts.windows_attributes);
  put("metadata_error", facts.metadata_error);
  return out;
}

// Both forms hold the same keys; only the container decides the order.
template <class Json>
Json record_object(const Event& r) {
  Json out = Json::object();
  auto put = [&out](const char* key, const auto& value) {
    if (value) out[key] = *value;
  };
  // In the ordered form the order of these lines is the order of the keys in the written record;
  // the sorted form does not depend on it.
  put("exit_code", r.exit_code);
  put("session_id", r.session_id);
  put("parent_operation_id", r.parent_operation_id);
  put("completed", r.completed);
  put("total", r.total);
  put("http_status", r.http_status);
  out["version"] = r.version;
  out["process_id"] = r.process_id;
  out["timestamp_ms"] = r.timestamp_ms;
  out["operation_id"] = r.operation_id;
  out["operation"] = r.operation;
  out["stage"] = r.stage;
  out["outcome"] = r.outcome;
  put("target", r.target);
  put("os_error", r.os_error);
  put("error_kind", r.error_kind);
  put("attempts", r.attempts);
  if (r.file) out["file"] = facts_object<Json>(*r.file);
  out["elapsed_ms"] = r.elapsed_ms;
  return out;
}

// The length is tested first, so the second substr cannot start past the end and throw. For
// "auth.json.bak-7" the base takes 9 characters and the suffix the next 5; the rest is not looked
// at.
bool starts_with_then(std::string_view name, std::string_view base, std::string_view suffix) {
  return name.size() >= base.size() + suffix.size() && name.substr(0, base.size()) == base &&
         name.substr(base.size(), suffix.size()) == suffix;
}

}  // namespace

// Swaps the varying end of a backup or temporary name for a fixed mark. A name that matches
// nothing, such as "Config.toml" with its capital, gets the general label, so the name itself
// stays out of the result.
std::string target_label_of_name(std::string_view name) {
  static constexpr std::array<std::string_view, 4> known{"config.toml", "auth.json", ".tessarin-connection-transaction.json",
                                                         ".tessarin-connection.lock"};
  for (std::string_view base : known) {
    if (name == base) return std::string(base);
    if (starts_with_then(name, base, ".bak-")) return std::string(base) + ".bak-<id>";
    if (starts_with_then(name, base, ".tmp.")) return std::string(base) + ".tmp.<id>";
  }
  return "official-configuration-directory";
}

std::expected<std::string, std::string> serialize_event(const Event& record) {
  try {
    // dump throws on text that is not valid UTF-8, which the catch turns into the error. Without
    // an indent it gives one line, with line feeds inside strings escaped and none at the end.
    return record_object<nlohmann::ordered_json>(record).dump();
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

nlohmann::json event_to_value(const Event& record) { return record_object<nlohmann::json>(record); }

nlohmann::json file_facts_to_value(const FileFacts& facts) { return facts_object<nlohmann::json>(facts); }

}  // namespace tv::diagnostics
