#pragma once
// The operation-log record (`Event`), the facts of a file it may carry, and their
// two written forms: the compact line of operations.jsonl and the worker's replies,
// and the key-sorted value inside diagnostics.json.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tv::diagnostics {

struct FileFacts {
  bool exists = false;
  std::optional<bool> readonly;
  std::optional<std::uint64_t> bytes;
  std::optional<std::uint32_t> windows_attributes;
  std::optional<std::int32_t> metadata_error;

  friend bool operator==(const FileFacts&, const FileFacts&) = default;
};

// Fields in their declared order, which is the key order of the compact line.
struct Event {
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> session_id;
  std::optional<std::string> parent_operation_id;
  std::optional<std::uint64_t> completed;
  std::optional<std::uint64_t> total;
  std::optional<std::uint16_t> http_status;
  std::string version;
  std::uint32_t process_id = 0;
  std::uint64_t timestamp_ms = 0;
  std::string operation_id;
  std::string operation;
  std::string stage;
  std::string outcome;
  std::optional<std::string> target;
  std::optional<std::int32_t> os_error;
  std::optional<std::string> error_kind;
  std::optional<std::uint32_t> attempts;
  std::optional<FileFacts> file;
  std::uint64_t elapsed_ms = 0;

  friend bool operator==(const Event&, const Event&) = default;
};

// The label that names a file in a record: one of the connection file names, with
// ".bak-<id>" or ".tmp.<id>" for their backups and staged copies, else
// "official-configuration-directory". Takes the path's final name only.
[[nodiscard]] std::string target_label_of_name(std::string_view final_name);
[[nodiscard]] std::string target_label(const std::filesystem::path& path);

// Facts of the path itself, read without following a final link or reparse point.
[[nodiscard]] FileFacts collect_file_facts(const std::filesystem::path& path);

// The compact line without its line feed.
[[nodiscard]] std::expected<std::string, std::string> serialize_event(const Event& record);
[[nodiscard]] nlohmann::json event_to_value(const Event& record);
[[nodiscard]] nlohmann::json file_facts_to_value(const FileFacts& facts);

// Strict readers of one JSON object: unknown keys skipped, a repeated key, a missing
// required field, a wrong type or a number outside its width reject the record.
// The text must hold that one object and nothing but white space around it (a line
// of the log file); diagnostics/event_reader.hpp reads a record nested in a larger
// document.
[[nodiscard]] std::optional<Event> read_event(std::string_view json_text);
[[nodiscard]] std::optional<FileFacts> read_file_facts(std::string_view json_text);

}  // namespace tv::diagnostics
