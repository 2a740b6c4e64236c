/*
 * Collects one Event or FileFacts from the JSON parser's callbacks, any of which rejects the
 * record by returning false. key() picks the field and arms expect_value_; the next value callback
 * disarms it and either stores by field number or drops the value of an unknown key. A skipped
 * object or array is followed by its depth alone, so nothing inside it reaches a field. Closing
 * the outermost object checks the required fields and sets complete_, without which read_with
 * returns nothing.
 */
#include "diagnostics/event_reader.hpp"

#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

namespace tv::diagnostics {
namespace {

// The numbers double as table positions: f_exit_code to f_elapsed_ms are 0 to 18 in the order of
// event_keys, and the FileFacts fields follow from f_exists = 19 in the order of facts_keys.
// Reordering one list without the other would store values in the wrong member.
enum Field : int {
  f_exit_code, f_session_id, f_parent_operation_id, f_completed, f_total, f_http_status, f_version, f_process_id,
  f_timestamp_ms, f_operation_id, f_operation, f_stage, f_outcome, f_target, f_os_error, f_error_kind, f_attempts,
  f_file, f_elapsed_ms,
  // FileFacts
  f_exists, f_readonly, f_bytes, f_windows_attributes, f_metadata_error,
};

constexpr std::array<std::string_view, 19> event_keys{
    "exit_code", "session_id", "parent_operation_id", "completed", "total", "http_status", "version",
    "process_id", "timestamp_ms", "operation_id", "operation", "stage", "outcome", "target",
    "os_error", "error_kind", "attempts", "file", "elapsed_ms",
};
constexpr std::array<std::string_view, 5> facts_keys{"exists", "readonly", "bytes", "windows_attributes", "metadata_error"};

// Field numbers must stay below 32 for this shift; the highest now is f_metadata_error, 23.
constexpr std::uint32_t bit(int field) { return 1u << field; }
// The `exists` field of FileFacts is required too, but file_exists_seen_ tracks it, since it
// belongs to the nested object.
constexpr std::uint32_t required_event_fields = bit(f_version) | bit(f_process_id) | bit(f_timestamp_ms) |
                                                bit(f_operation_id) | bit(f_operation) | bit(f_stage) |
                                                bit(f_outcome) | bit(f_elapsed_ms);

// Each object has its own key space: "bytes" gives 21 (f_exists + 2) inside the file object but -1
// at record level, where its value is then skipped.
int lookup(std::string_view key, bool facts) {
  if (facts) {
    for (std::size_t i = 0; i < facts_keys.size(); ++i)
      if (facts_keys[i] == key) return f_exists + static_cast<int>(i);
  } else {
    for (std::size_t i = 0; i < event_keys.size(); ++i)
      if (event_keys[i] == key) return static_cast<int>(i);
  }
  return -1;
}

// Sign and magnitude come apart so that one check covers both the negative range and the full
// unsigned 64-bit range. `out` is written only when the number fits.
template <class T>
bool fits(bool negative, std::uint64_t magnitude, T& out) {
  if constexpr (std::is_signed_v<T>) {
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    if (negative) {
      if (magnitude > max + 1) return false;
      // The lowest value is assigned directly, because for a 64-bit T its magnitude has no
      // positive std::int64_t to negate. For a 32-bit T, -2147483648 passes here and -2147483649
      // was refused above.
      out = magnitude == max + 1 ? std::numeric_limits<T>::min() : static_cast<T>(-static_cast<std::int64_t>(magnitude));
    } else {
      if (magnitude > max) return false;
      out = static_cast<T>(magnitude);
    }
  } else {
    // For the 16-bit http_status, 65535 passes while 65536 and -1 are refused.
    if (negative || magnitude > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(magnitude);
  }
  return true;
}

template <class T>
bool fits_optional(bool negative, std::uint64_t magnitude, std::optional<T>& out) {
  T value{};
  if (!fits(negative, magnitude, value)) return false;
  out = value;
  return true;
}

}  // namespace

bool EventReader::skip_scalar() {
  expect_value_ = false;
  return true;
}

bool EventReader::null() {
  // The order of these checks matters in each scalar callback: inside a skipped value
  // expect_value_ is already false, so the depth must be tested first or the skipped content would
  // reject the record.
  if (skip_depth_ > 0) return true;
  // No key is waiting for a value, as when the whole text is a bare scalar.
  if (!expect_value_) return false;
  if (field_ < 0) return skip_scalar();
  return value_null();
}

bool EventReader::boolean(bool value) {
  if (skip_depth_ > 0) return true;
  if (!expect_value_) return false;
  if (field_ < 0) return skip_scalar();
  return value_bool(value);
}

bool EventReader::number_integer(std::int64_t value) {
  if (skip_depth_ > 0) return true;
  if (!expect_value_) return false;
  if (field_ < 0) return skip_scalar();
  // Adding one before negating avoids overflow at the lowest std::int64_t: -5 becomes 4 + 1 = 5,
  // and the minimum becomes 2^63.
  if (value < 0) return value_number({true, static_cast<std::uint64_t>(-(value + 1)) + 1});
  return value_number({false, static_cast<std::uint64_t>(value)});
}

bool EventReader::number_unsigned(std::uint64_t value) {
  if (skip_depth_ > 0) return true;
  if (!expect_value_) return false;
  if (field_ < 0) return skip_scalar();
  return value_number({false, value});
}

// The library reports 1.0 as a float, and also integers too large for 64 bits, so both are refused
// for a known field.
bool EventReader::number_float(double, const std::string&) {
  if (skip_depth_ > 0) return true;
  if (!expect_value_) return false;
  if (field_ < 0) return skip_scalar();
  return false;  // every numeric field is an integer
}

bool EventReader::string(std::string& value) {
  if (skip_depth_ > 0) return true;
  if (!expect_value_) return false;
  if (field_ < 0) return skip_scalar();
  return value_string(value);
}

// JSON text has no binary values; the library raises this only for its binary formats.
bool EventReader::binary(std::vector<std::uint8_t>&) { return false; }

bool EventReader::start_object(std::size_t) {
  if (skip_depth_ > 0) {
    ++skip_depth_;
    return true;
  }
  // The outermost object has no key before it, so it must be accepted before the expect_value_
  // check.
  if (level_ == Level::before) {
    level_ = target_ == Target::event ? Level::record : Level::file;
    return true;
  }
  if (!expect_value_) return false;
  expect_value_ = false;
  if (field_ < 0) {
    skip_depth_ = 1;
    return true;
  }
  if (level_ == Level::record && field_ == f_file) {
    level_ = Level::file;
    // facts_ is filled first and copied into event_ only at the closing brace, so its state starts
    // afresh here.
    facts_ = FileFacts{};
    file_exists_seen_ = false;
    file_keys_.clear();
    return true;
  }
  // No other known field holds an object, so this is a wrong type.
  return false;
}

bool EventReader::end_object() {
  if (skip_depth_ > 0) {
    // For an unknown key with the value {"a":[1]}, the depth goes 1, 2, 1, 0; at 0 the reader is
    // back among the record's own keys.
    --skip_depth_;
    return true;
  }
  if (level_ == Level::file) {
    if (!file_exists_seen_) return false;
    // The same level closes either the whole text or only the nested object, and the target tells
    // which.
    if (target_ == Target::file_facts) {
      level_ = Level::after;
      complete_ = true;
    } else {
      event_.file = facts_;
      level_ = Level::record;
    }
    return true;
  }
  if (level_ == Level::record) {
    if ((required_seen_ & required_event_fields) != required_event_fields) return false;
    level_ = Level::after;
    complete_ = true;
    return true;
  }
  return false;
}

bool EventReader::start_array(std::size_t) {
  if (skip_depth_ > 0) {
    ++skip_depth_;
    return true;
  }
  // No known field holds an array, so one is accepted only as the value of an unknown key; a
  // top-level array fails because no value is expected.
  if (!expect_value_ || field_ >= 0) return false;
  expect_value_ = false;
  skip_depth_ = 1;
  return true;
}

bool EventReader::end_array() {
  if (skip_depth_ > 0) {
    --skip_depth_;
    return true;
  }
  return false;
}

bool EventReader::key(std::string& value) {
  if (skip_depth_ > 0) return true;
  if (expect_value_) return false;
  if (level_ == Level::record) {
    // The key is recorded before the lookup, so a repeated unknown key rejects the record as well.
    // Keys inside a skipped value are not compared.
    if (!record_keys_.insert(value).second) return false;
    field_ = lookup(value, false);
  } else if (level_ == Level::file) {
    if (!file_keys_.insert(value).second) return false;
    field_ = lookup(value, true);
  } else {
    return false;
  }
  expect_value_ = true;
  return true;
}

// For an optional field null means the same as leaving the key out, yet the key still counts as
// used.
bool EventReader::value_null() {
  expect_value_ = false;
  switch (field_) {
    case f_exit_code: event_.exit_code.reset(); return true;
    case f_session_id: event_.session_id.reset(); return true;
    case f_parent_operation_id: event_.parent_operation_id.reset(); return true;
    case f_completed: event_.completed.reset(); return true;
    case f_total: event_.total.reset(); return true;
    case f_http_status: event_.http_status.reset(); return true;
    case f_target: event_.target.reset(); return true;
    case f_os_error: event_.os_error.reset(); return true;
    case f_error_kind: event_.error_kind.reset(); return true;
    case f_attempts: event_.attempts.reset(); return true;
    case f_file: event_.file.reset(); return true;
    case f_readonly: facts_.readonly.reset(); return true;
    case f_bytes: facts_.bytes.reset(); return true;
    case f_windows_attributes: facts_.windows_attributes.reset(); return true;
    case f_metadata_error: facts_.metadata_error.reset(); return true;
    default: return false;  // a required field
  }
}

bool EventReader::value_bool(bool value) {
  expect_value_ = false;
  switch (field_) {
    case f_exists:
      facts_.exists = value;
      file_exists_seen_ = true;
      return true;
    case f_readonly: facts_.readonly = value; return true;
    default: return false;
  }
}

bool EventReader::value_number(Number n) {
  expect_value_ = false;
  const bool neg = n.negative;
  const std::uint64_t m = n.magnitude;
  switch (field_) {
    case f_exit_code: return fits_optional(neg, m, event_.exit_code);
    case f_completed: return fits_optional(neg, m, event_.completed);
    case f_total: return fits_optional(neg, m, event_.total);
    case f_http_status: return fits_optional(neg, m, event_.http_status);
    case f_process_id:
      // The bit may be set before the range check, because a false return rejects the record
      // anyway.
      required_seen_ |= bit(f_process_id);
      return fits(neg, m, event_.process_id);
    case f_timestamp_ms:
      required_seen_ |= bit(f_timestamp_ms);
      return fits(neg, m, event_.timestamp_ms);
    case f_elapsed_ms:
      required_seen_ |= bit(f_elapsed_ms);
      return fits(neg, m, event_.elapsed_ms);
    case f_os_error: return fits_optional(neg, m, event_.os_error);
    case f_attempts: return fits_optional(neg, m, event_.attempts);
    case f_bytes: return fits_optional(neg, m, facts_.bytes);
    case f_windows_attributes: return fits_optional(neg, m, facts_.windows_attributes);
    case f_metadata_error: return fits_optional(neg, m, facts_.metadata_error);
    default: return false;
  }
}

bool EventReader::value_string(std::string& value) {
  expect_value_ = false;
  // Marks the field as seen and takes over the parser's string; an empty string still counts as
  // present.
  auto required = [&](int field, std::string& slot) {
    required_seen_ |= bit(field);
    slot = std::move(value);
    return true;
  };
  switch (field_) {
    case f_session_id: event_.session_id = std::move(value); return true;
    case f_parent_operation_id: event_.parent_operation_id = std::move(value); return true;
    case f_version: return required(f_version, event_.version);
    case f_operation_id: return required(f_operation_id, event_.operation_id);
    case f_operation: return required(f_operation, event_.operation);
    case f_stage: return required(f_stage, event_.stage);
    case f_outcome: return required(f_outcome, event_.outcome);
    case f_target: event_.target = std::move(value); return true;
    case f_error_kind: event_.error_kind = std::move(value); return true;
    default: return false;
  }
}

namespace {

// Result and target must agree, as in the two callers below, because the member returned is chosen
// by Result alone.
template <class Result>
std::optional<Result> read_with(std::string_view json_text, EventReader::Target target) {
  EventReader reader(target);
  bool parsed = false;
  try {
    // By default the parser also demands the end of the input, so text after the closing brace
    // makes this false.
    parsed = nlohmann::json::sax_parse(json_text.begin(), json_text.end(), &reader);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!parsed || !reader.complete()) return std::nullopt;
  if constexpr (std::is_same_v<Result, Event>) return reader.event();
  else return reader.file_facts();
}

}  // namespace

std::optional<Event> read_event(std::string_view json_text) { return read_with<Event>(json_text, EventReader::Target::event); }

std::optional<FileFacts> read_file_facts(std::string_view json_text) {
  return read_with<FileFacts>(json_text, EventReader::Target::file_facts);
}

}  // namespace tv::diagnostics
