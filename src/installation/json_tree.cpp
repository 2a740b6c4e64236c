/*
 * Turns the JSON library's parse events into a JsonNode tree. TreeBuilder keeps the open
 * containers on a stack: slot() picks the node that the next value fills, place() stores a scalar
 * there, and open() and close() push and pop containers. A handler that returns false stops the
 * parse, and the tree is handed out only once the outermost value is complete.
 */
#include "installation/json_tree.hpp"

#include <nlohmann/json.hpp>

#include "installation/secret_bytes.hpp"

namespace tv::installation {

// Nested nodes wipe their own text as they are destroyed; member names are plain strings, so their
// owner must wipe them here.
JsonNode::~JsonNode() {
  wipe(text);
  for (auto& member : members) wipe(member.first);
}

const JsonNode* JsonNode::member(std::string_view key) const {
  for (const auto& [name, value] : members)
    if (name == key) return &value;
  return nullptr;
}

namespace {

// Builds the tree from the parser's events. The parser itself keeps no nesting on
// the call stack, so a deep body costs no stack before the depth limit refuses it.
class TreeBuilder {
 public:
  explicit TreeBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return place(JsonNode{}); }
  bool boolean(bool value) {
    JsonNode node;
    node.type = JsonNode::Type::boolean;
    node.boolean = value;
    return place(std::move(node));
  }
  bool number_integer(std::int64_t value) {
    JsonNode node;
    node.type = JsonNode::Type::integer;
    node.integer = value;
    return place(std::move(node));
  }
  bool number_unsigned(std::uint64_t value) {
    JsonNode node;
    node.type = JsonNode::Type::unsigned_integer;
    node.unsigned_integer = value;
    return place(std::move(node));
  }
  bool number_float(double value, const std::string& text) {
    JsonNode node;
    node.type = JsonNode::Type::floating;
    node.floating = value;
    node.text = text;
    return place(std::move(node));
  }
  bool string(std::string& value) {
    JsonNode node;
    node.type = JsonNode::Type::string;
    node.text = std::move(value);
    // Moving a short string can copy its characters and leave them behind in the parser's buffer,
    // so the source is wiped as well. The same holds for keys.
    wipe(value);
    return place(std::move(node));
  }
  bool binary(std::vector<std::uint8_t>&) { return false; }
  bool start_object(std::size_t) { return open(JsonNode::Type::object); }
  bool key(std::string& value) {
    JsonNode& object = *stack_.back();
    for (const auto& member : object.members)
      if (member.first == value) return false;  // a repeated key
    // The member starts with a null value, and slot() gives that node to the value that follows.
    object.members.emplace_back(std::move(value), JsonNode{});
    wipe(value);
    pending_key_ = true;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(JsonNode::Type::array); }
  bool end_array() { return close(); }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

  [[nodiscard]] std::optional<JsonNode> take() {
    if (!done_) return std::nullopt;
    return std::move(root_);
  }

 private:
  // Where the next value goes: the root, the newest array item, or the member whose
  // key came last.
  JsonNode* slot() {
    if (stack_.empty()) return &root_;
    // Pointers on the stack stay valid because only the innermost open container grows: a
    // reallocation moves its finished children, never a container that is still open.
    JsonNode& parent = *stack_.back();
    if (parent.type == JsonNode::Type::array) {
      parent.items.emplace_back();
      return &parent.items.back();
    }
    if (!pending_key_) return nullptr;
    // Cleared so that one key takes exactly one value.
    pending_key_ = false;
    return &parent.members.back().second;
  }
  bool place(JsonNode node) {
    JsonNode* target = slot();
    if (!target) return false;
    *target = std::move(node);
    if (stack_.empty()) done_ = true;
    return true;
  }
  bool open(JsonNode::Type type) {
    // Only containers count: with a limit of 1, [1] is accepted and [[1]] is refused.
    if (stack_.size() >= max_depth_) return false;
    JsonNode* target = slot();
    if (!target) return false;
    target->type = type;
    stack_.push_back(target);
    return true;
  }
  bool close() {
    if (stack_.empty()) return false;
    stack_.pop_back();
    // An empty stack means that the container just closed was the root.
    if (stack_.empty()) done_ = true;
    return true;
  }

  std::size_t max_depth_;
  JsonNode root_;
  std::vector<JsonNode*> stack_;
  bool pending_key_ = false;
  bool done_ = false;
};

}  // namespace

std::optional<JsonNode> parse_json_tree(std::string_view body, std::size_t max_depth) {
  // The library skips a UTF-8 byte-order mark, which is not JSON white space.
  if (body.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  TreeBuilder builder(max_depth);
  // The final true makes the parser demand the end of input after the value, so "{} {}" is
  // refused.
  const bool accepted = nlohmann::json::sax_parse(body.begin(), body.end(), &builder,
                                                  nlohmann::json::input_format_t::json, true);
  if (!accepted) return std::nullopt;
  return builder.take();
}

}  // namespace tv::installation
