/*
 * Builds a JSON document event by event, so that a repeated member or too deep nesting stops the
 * parse where it occurs. read_strict_json drives StrictBuilder, which keeps a stack of pointers to
 * the open containers and hangs each new value in the innermost one. The typed getters then read
 * the finished document, treating a missing or differently typed member as absent instead of
 * throwing. A refusal carries no reason, only an empty optional.
 */
#include "windows_app/strict_json.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <vector>

namespace tv::windows_app {
namespace {

using Json = nlohmann::json;

// Builds the document from the parser's events, refusing what a plain parse would
// let through (a repeated member keeps only its last value there).
class StrictBuilder final : public nlohmann::json_sax<Json> {
 public:
  explicit StrictBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

  Json root;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool value) override { return put(Json(value)); }
  bool number_integer(number_integer_t value) override { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return put(Json(value)); }
  bool string(string_t& value) override { return put(Json(std::move(value))); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  // Returning false stops the parse. The name enters the object only when its value arrives, so
  // contains sees the members completed or opened before this one.
  bool key(string_t& name) override {
    Json& object = *stack_.back();
    if (object.contains(name)) return false;
    key_ = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Stores a value and returns its address for the stack. Appending to an array may move its
  // elements, but only the innermost open container ever grows and its earlier elements are
  // already closed, so no pointer on the stack is left dangling.
  Json* place(Json value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // The slot is made before any nested member is read, so inner objects may overwrite key_
    // freely.
    Json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }

  bool put(Json value) {
    place(std::move(value));
    return true;
  }

  bool open(Json value) {
    // Counts open containers, not scalars: with a limit of 2, {"a":{"b":1}} is accepted and
    // {"a":{"b":[]}} is refused at the bracket.
    if (stack_.size() >= max_depth_) return false;
    stack_.push_back(place(std::move(value)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  std::size_t max_depth_;
  std::vector<Json*> stack_;
  std::string key_;
};

}  // namespace

std::optional<Json> read_strict_json(std::string_view text, std::size_t max_depth) {
  StrictBuilder builder(max_depth);
  bool parsed = false;
  try {
    // The last two arguments demand that the input ends after the document and refuse comments.
    parsed = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true, false);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!parsed) return std::nullopt;
  return std::move(builder.root);
}

std::optional<std::string> string_member(const Json& object, std::string_view name) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<bool> bool_member(const Json& object, std::string_view name) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(name);
  if (found == object.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

std::optional<std::uint32_t> as_uint32(const Json& value) {
  // Tested first because is_number_integer is also true for unsigned values. The parser stores
  // non-negative integers as unsigned, so the signed branch below serves "-0" and values built in
  // code from signed integers; 1.0 is a float and matches neither.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(number);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number >= 0 && number <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(number);
  }
  return std::nullopt;
}

}  // namespace tv::windows_app
