#pragma once
// A strict, bounded JSON value tree for the pipe's records: built from one body by
// the JSON library's event parser, it refuses a key repeated within one object,
// nesting deeper than `max_depth`, ill-formed UTF-8 and anything but white space
// after the value. Its texts are zeroed when the tree goes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tv::installation {

struct JsonNode {
  enum class Type { null, boolean, integer, unsigned_integer, floating, string, array, object };
  Type type = Type::null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double floating = 0;
  std::string text;  // a string's value, or a floating number as written
  std::vector<JsonNode> items;
  std::vector<std::pair<std::string, JsonNode>> members;

  JsonNode() = default;
  JsonNode(JsonNode&&) noexcept = default;
  JsonNode& operator=(JsonNode&&) noexcept = default;
  JsonNode(const JsonNode&) = delete;
  JsonNode& operator=(const JsonNode&) = delete;
  ~JsonNode();

  [[nodiscard]] const JsonNode* member(std::string_view key) const;
};

// None when the body is not exactly one well-formed JSON value within the limits.
[[nodiscard]] std::optional<JsonNode> parse_json_tree(std::string_view body, std::size_t max_depth);

// Plays a node back as the events of the JSON library's event interface, so that a
// reader written for that interface (the operation log's own record reader) reads a
// record nested in a larger body. Returns false as soon as the reader refuses.
template <class Reader>
bool replay_json(const JsonNode& node, Reader& reader) {
  switch (node.type) {
    case JsonNode::Type::null: return reader.null();
    case JsonNode::Type::boolean: return reader.boolean(node.boolean);
    case JsonNode::Type::integer: return reader.number_integer(node.integer);
    case JsonNode::Type::unsigned_integer: return reader.number_unsigned(node.unsigned_integer);
    case JsonNode::Type::floating: return reader.number_float(node.floating, node.text);
    case JsonNode::Type::string: {
      std::string copy = node.text;
      return reader.string(copy);
    }
    case JsonNode::Type::array:
      if (!reader.start_array(node.items.size())) return false;
      for (const auto& item : node.items)
        if (!replay_json(item, reader)) return false;
      return reader.end_array();
    case JsonNode::Type::object:
      if (!reader.start_object(node.members.size())) return false;
      for (const auto& [key, value] : node.members) {
        std::string copy = key;
        if (!reader.key(copy) || !replay_json(value, reader)) return false;
      }
      return reader.end_object();
  }
  return false;
}

}  // namespace tv::installation
