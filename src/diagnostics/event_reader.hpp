#pragma once
// The strict reader of one `Event` (or one `FileFacts`) as a handler of the JSON
// library's event interface, so that a larger document's reader can hand it the
// events of one nested record. Keys are matched exactly; unknown keys are skipped
// with their values; a repeated key, a missing required field, a value of the wrong
// type or a number outside its field's width rejects the record.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "diagnostics/event.hpp"

namespace tv::diagnostics {

class EventReader {
 public:
  enum class Target { event, file_facts };
  explicit EventReader(Target target = Target::event) : target_(target) {}

  // The JSON library's event interface. Each returns false to reject.
  bool null();
  bool boolean(bool value);
  bool number_integer(std::int64_t value);
  bool number_unsigned(std::uint64_t value);
  bool number_float(double value, const std::string& text);
  bool string(std::string& value);
  bool binary(std::vector<std::uint8_t>& value);
  bool start_object(std::size_t elements);
  bool key(std::string& value);
  bool end_object();
  bool start_array(std::size_t elements);
  bool end_array();
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

  // True once the record's closing brace has been read and it was complete.
  [[nodiscard]] bool complete() const { return complete_; }
  [[nodiscard]] const Event& event() const { return event_; }
  [[nodiscard]] const FileFacts& file_facts() const { return facts_; }

 private:
  enum class Level { before, record, file, after };
  struct Number {
    bool negative;
    std::uint64_t magnitude;
  };
  bool value_null();
  bool value_bool(bool value);
  bool value_number(Number value);
  bool value_string(std::string& value);
  bool skip_scalar();

  Target target_;
  Level level_ = Level::before;
  int field_ = -1;          // the field whose value comes next; -1 for an unknown key
  bool expect_value_ = false;
  int skip_depth_ = 0;      // nesting inside a skipped value
  std::set<std::string> record_keys_;
  std::set<std::string> file_keys_;
  bool file_exists_seen_ = false;
  bool complete_ = false;
  Event event_;
  FileFacts facts_;
  std::uint32_t required_seen_ = 0;
};

}  // namespace tv::diagnostics
