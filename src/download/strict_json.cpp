#include "download/strict_json.hpp"

#include <set>
#include <vector>

namespace tv::download {
namespace {

using nlohmann::json;

// Builds the value like nlohmann's own DOM parser, but remembers per object which
// keys it has seen and turns an object with a repeated key into a binary value.
class StrictBuilder {
 public:
  explicit StrictBuilder(json& root) : root_(root) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(json::number_integer_t value) { return put(value); }
  bool number_unsigned(json::number_unsigned_t value) { return put(value); }
  bool number_float(json::number_float_t value, const std::string&) { return put(value); }
  bool string(std::string& value) { return put(std::move(value)); }
  bool binary(json::binary_t& value) { return put(std::move(value)); }

  bool start_object(std::size_t) {
    json* value = slot();
    *value = json::object();
    frames_.push_back({value, {}, {}, false});
    return true;
  }
  bool key(std::string& name) {
    Frame& frame = frames_.back();
    if (!frame.keys.insert(name).second) frame.repeated = true;
    frame.pending_key = std::move(name);
    return true;
  }
  bool end_object() {
    if (frames_.back().repeated) *frames_.back().value = json::binary({});
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    json* value = slot();
    *value = json::array();
    frames_.push_back({value, {}, {}, false});
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  struct Frame {
    json* value;
    std::set<std::string> keys;
    std::string pending_key;
    bool repeated;
  };

  // Where the next value goes: the root, the end of the open array, or the open
  // object under its pending key (the last one given when a key repeats).
  json* slot() {
    if (frames_.empty()) return &root_;
    Frame& frame = frames_.back();
    if (frame.value->is_array()) {
      frame.value->push_back(nullptr);
      return &frame.value->back();
    }
    return &(*frame.value)[frame.pending_key];
  }
  template <class T>
  bool put(T&& value) {
    *slot() = json(std::forward<T>(value));
    return true;
  }

  json& root_;
  std::vector<Frame> frames_;
};

}  // namespace

std::optional<nlohmann::json> read_strict_json(std::string_view text) {
  // A byte-order mark is no white space: nlohmann's reader would skip it, we refuse it.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  json root;
  StrictBuilder builder(root);
  // Strict mode: after the value only JSON white space may follow.
  if (!json::sax_parse(text, &builder, json::input_format_t::json, true, false)) return std::nullopt;
  return root;
}

const nlohmann::json* find_member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::uint64_t> read_unsigned(const nlohmann::json& value, std::uint64_t max) {
  std::uint64_t number = 0;
  if (value.is_number_unsigned()) number = value.get<std::uint64_t>();
  else if (value.is_number_integer() && value.get<std::int64_t>() == 0) number = 0;  // "-0"
  else return std::nullopt;
  if (number > max) return std::nullopt;
  return number;
}

std::optional<std::string> read_text(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

}  // namespace tv::download
