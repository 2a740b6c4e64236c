// JSON forms of the pipe's records. The writers make two passes over the same
// steps, the first only counting bytes, so the body's buffer is allocated once at
// its final size and never regrows (a regrown buffer would leave copies of the key
// behind in freed memory).
#include "installation/pipe_records.hpp"

#include <array>
#include <functional>

#include "diagnostics/event_reader.hpp"
#include "diagnostics/text_encoding.hpp"
#include "installation/json_tree.hpp"

namespace tv::installation {
namespace {

using diagnostics::Event;

// Counts, then writes, the bytes of one body.
class BodyWriter {
 public:
  // Without an output buffer this just adds up the length. With one it relies on the counting pass
  // having sized that buffer, so the steps must produce the same bytes in both passes.
  void raw(std::string_view bytes) {
    if (out_) std::copy(bytes.begin(), bytes.end(), out_ + size_);
    size_ += bytes.size();
  }
  // Writes a quoted JSON string. Quotes, backslashes and control characters are escaped; other
  // bytes, including those of multi-byte UTF-8 characters, are copied unchanged.
  void string(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    raw("\"");
    for (const char c : text) {
      // Compared as unsigned, because a UTF-8 byte from 0x80 up could be negative as a plain char
      // and be taken for a control character.
      const auto byte = static_cast<unsigned char>(c);
      switch (c) {
        case '"': raw("\\\""); break;
        case '\\': raw("\\\\"); break;
        case '\b': raw("\\b"); break;
        case '\f': raw("\\f"); break;
        case '\n': raw("\\n"); break;
        case '\r': raw("\\r"); break;
        case '\t': raw("\\t"); break;
        default:
          if (byte < 0x20) {
            // Control characters without a short form get four hex digits: for 0x1f the high half
            // gives 1 and the low half f, so the digits are 001f.
            const char escaped[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 15]};
            raw({escaped, sizeof(escaped)});
          } else {
            raw({&c, 1});
          }
      }
    }
    raw("\"");
  }
  // A missing text is written as null, not left out, so the key is present in every body.
  void optional_string(const std::optional<std::string>& text) {
    if (text) string(*text);
    else raw("null");
  }
  // The comma belongs to the key that follows it, so the first key of each object must pass
  // `first`, or the object would open with a comma.
  void key(std::string_view name, bool first = false) {
    if (!first) raw(",");
    string(name);
    raw(":");
  }
  // Switches from counting to writing and starts again at offset 0.
  void start_writing(char* out) {
    out_ = out;
    size_ = 0;
  }
  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  // Null means that the writer is counting.
  char* out_ = nullptr;
  std::size_t size_ = 0;
};

// A path's text as UTF-8; none for a path without a Unicode form.
std::optional<std::string> path_text(const std::filesystem::path& path) {
#ifdef _WIN32
  // Tested first because the conversion is lossy: an unpaired surrogate would be replaced and the
  // text would then name a different path.
  if (!diagnostics::valid_utf16(path.native())) return std::nullopt;
  return diagnostics::utf16_to_utf8_lossy(std::wstring_view(path.native()));
#else
  if (!diagnostics::valid_utf8(path.native())) return std::nullopt;
  return std::string(path.native());
#endif
}

std::filesystem::path text_path(const std::string& text) {
#ifdef _WIN32
  return std::filesystem::path(diagnostics::utf8_to_utf16_lossy(text));  // read text is valid UTF-8
#else
  return std::filesystem::path(text);
#endif
}

using Steps = std::function<bool(BodyWriter&)>;

// Runs the steps once to count and once to write into a buffer of that size.
std::expected<SecretBytes, std::string> write_body(const Steps& steps) {
  BodyWriter counter;
  // Steps that refuse the record do so in the counting pass, before a buffer is allocated.
  if (!steps(counter)) return std::unexpected(std::string(message_invalid_text));
  SecretBytes body(counter.size());
  BodyWriter writer;
  writer.start_writing(body.data());
  // The second pass must succeed again and fill the buffer exactly; a body of any other length is
  // refused instead of being sent.
  if (!steps(writer) || writer.size() != body.size()) return std::unexpected(std::string(message_invalid_text));
  return body;
}

bool write_deployment(BodyWriter& out, const DeploymentRequest& request) {
  // The path is converted anew in each of the two passes, and the converted copy is wiped as soon
  // as it has been written.
  auto path = path_text(request.path);
  if (!path) return false;
  out.raw("{");
  out.key("path", true);
  out.string(*path);
  wipe(*path);
  out.key("sha256");
  out.string(request.sha256);
  out.key("microsoft_store");
  out.raw(request.microsoft_store ? "true" : "false");
  out.raw("}");
  return true;
}

// Writes the record as an object in fixed key order and gives false when the root has no Unicode
// form. The key's text goes straight from the request into the body, with no intermediate string.
bool write_configuration(BodyWriter& out, const ConfigurationRequest& request) {
  auto root = path_text(request.root);
  if (!root) return false;
  out.raw("{");
  out.key("root", true);
  out.string(*root);
  wipe(*root);
  out.key("model");
  out.string(request.model);
  out.key("base");
  out.string(request.base);
  out.key("key");
  out.string(request.key);
  out.key("shell_path");
  out.optional_string(request.shell_path);
  out.raw("}");
  return true;
}

// --- Readers -------------------------------------------------------------------

using Node = JsonNode;
using Type = JsonNode::Type;

std::optional<std::string> as_string(const Node& node) {
  if (node.type != Type::string) return std::nullopt;
  return node.text;
}
// A string or null; absent (outer none) for any other type.
std::optional<std::optional<std::string>> as_optional_string(const Node& node) {
  if (node.type == Type::null) return std::optional<std::string>{};
  if (node.type == Type::string) return std::optional<std::string>(node.text);
  return std::nullopt;
}

// An object whose every key is one of `allowed` (repeats were refused by the tree).
bool only_keys(const Node& node, std::initializer_list<std::string_view> allowed) {
  // Tells whether the keys are known, not whether they are all there; callers look up the required
  // ones themselves.
  if (node.type != Type::object) return false;
  for (const auto& [key, value] : node.members) {
    bool known = false;
    for (const auto name : allowed) known = known || key == name;
    if (!known) return false;
  }
  return true;
}

// The array form is read by position, nonce and then sid, and needs exactly two items. In the
// object form the order does not matter, but both keys must be present.
std::optional<Hello> hello_of(const Node& node) {
  const Node* nonce = nullptr;
  const Node* sid = nullptr;
  if (node.type == Type::array) {
    if (node.items.size() != 2) return std::nullopt;
    nonce = &node.items[0];
    sid = &node.items[1];
  } else {
    if (!only_keys(node, {"nonce", "sid"})) return std::nullopt;
    nonce = node.member("nonce");
    sid = node.member("sid");
    if (!nonce || !sid) return std::nullopt;
  }
  auto nonce_text = as_string(*nonce);
  auto sid_text = as_string(*sid);
  if (!nonce_text || !sid_text) return std::nullopt;
  return Hello{std::move(*nonce_text), std::move(*sid_text)};
}

// `microsoft_store` may be left out in either form, as a missing key or as an array of two items,
// and then counts as false.
std::optional<DeploymentRequest> deployment_of(const Node& node) {
  const Node* path = nullptr;
  const Node* sha256 = nullptr;
  const Node* store = nullptr;
  if (node.type == Type::array) {
    if (node.items.size() < 2 || node.items.size() > 3) return std::nullopt;
    path = &node.items[0];
    sha256 = &node.items[1];
    if (node.items.size() == 3) store = &node.items[2];
  } else {
    if (!only_keys(node, {"path", "sha256", "microsoft_store"})) return std::nullopt;
    path = node.member("path");
    sha256 = node.member("sha256");
    store = node.member("microsoft_store");
    if (!path || !sha256) return std::nullopt;
  }
  auto path_value = as_string(*path);
  auto digest = as_string(*sha256);
  if (!path_value || !digest) return std::nullopt;
  // A value that is present must be a boolean; null is refused and not read as false.
  if (store && store->type != Type::boolean) return std::nullopt;
  DeploymentRequest request{text_path(*path_value), std::move(*digest), store && store->boolean};
  wipe(*path_value);
  return request;
}

// Both forms are first brought into one array of nodes in the order root, model, base, key,
// shell_path, so that the type checks below serve both.
std::optional<ConfigurationRequest> configuration_of(const Node& node) {
  std::array<const Node*, 5> fields{};
  if (node.type == Type::array) {
    if (node.items.size() != 5) return std::nullopt;
    for (std::size_t i = 0; i < 5; ++i) fields[i] = &node.items[i];
  } else {
    if (!only_keys(node, {"root", "model", "base", "key", "shell_path"})) return std::nullopt;
    fields = {node.member("root"), node.member("model"), node.member("base"), node.member("key"),
              node.member("shell_path")};
    // `shell_path` at index 4 is left out of this check: an object may omit it, whereas the array
    // form needs all five items and uses null for none.
    for (std::size_t i = 0; i < 4; ++i)
      if (!fields[i]) return std::nullopt;
  }
  for (std::size_t i = 0; i < 4; ++i)
    if (fields[i]->type != Type::string) return std::nullopt;
  std::optional<std::string> shell_path;
  if (fields[4]) {
    // Two levels of optional: the outer is none for a wrong type, which refuses the record, and
    // the inner is none for null, which is a valid missing shell path.
    auto value = as_optional_string(*fields[4]);
    if (!value) return std::nullopt;
    shell_path = std::move(*value);
  }
  ConfigurationRequest request;
  request.root = text_path(fields[0]->text);
  request.model = fields[1]->text;
  request.base = fields[2]->text;
  // Reserving the full length first means the assignment does not have to regrow the key's
  // storage.
  request.key.reserve(fields[3]->text.size());
  request.key = fields[3]->text;
  request.shell_path = std::move(shell_path);
  return request;
}

// Variant names must match exactly, including case; any other name refuses the whole request.
std::optional<Request> request_record(std::string_view variant, const Node& record) {
  if (variant == "Deploy") {
    auto request = deployment_of(record);
    if (!request) return std::nullopt;
    return Request(std::move(*request));
  }
  if (variant == "SaveConfiguration") {
    auto request = configuration_of(record);
    if (!request) return std::nullopt;
    return Request(std::move(*request));
  }
  return std::nullopt;
}

// `action` as a string, or as an object whose one key is the variant and whose value is null.
std::optional<std::string> variant_name(const Node& action) {
  // Both "Deploy" and {"Deploy":null} name the same variant, while {"Deploy":1} and an object with
  // two keys are refused.
  if (action.type == Type::string) return action.text;
  if (action.type == Type::object && action.members.size() == 1 && action.members[0].second.type == Type::null)
    return action.members[0].first;
  return std::nullopt;
}

// In the array form the action must be a plain string; the object spelling that `variant_name`
// accepts applies to the object form alone.
std::optional<Request> request_of(const Node& node) {
  if (node.type == Type::array) {
    if (node.items.size() != 2 || node.items[0].type != Type::string) return std::nullopt;
    return request_record(node.items[0].text, node.items[1]);
  }
  if (!only_keys(node, {"action", "request"})) return std::nullopt;
  const Node* action = node.member("action");
  const Node* record = node.member("request");
  if (!action || !record) return std::nullopt;
  const auto name = variant_name(*action);
  if (!name) return std::nullopt;
  return request_record(*name, *record);
}

// Feeds the parsed node to the diagnostics event reader, so events follow that reader's rules. One
// that the reader rejects or finds incomplete gives none.
std::optional<Event> event_of(const Node& node) {
  diagnostics::EventReader reader;
  if (!replay_json(node, reader) || !reader.complete()) return std::nullopt;
  return reader.event();
}

// A null `error` means success and a string is the failure's text. `events` may be missing in both
// forms, which leaves the list empty.
std::optional<Reply> reply_of(const Node& node) {
  const Node* error = nullptr;
  const Node* events = nullptr;
  if (node.type == Type::array) {
    if (node.items.empty() || node.items.size() > 2) return std::nullopt;
    error = &node.items[0];
    if (node.items.size() == 2) events = &node.items[1];
  } else {
    if (!only_keys(node, {"error", "events"})) return std::nullopt;
    error = node.member("error");
    events = node.member("events");
    // The worker always writes `error`; a reply without it is not taken for a success.
    if (!error) return std::nullopt;
  }
  Reply reply;
  auto error_text = as_optional_string(*error);
  if (!error_text) return std::nullopt;
  reply.error = std::move(*error_text);
  if (events) {
    if (events->type != Type::array) return std::nullopt;
    for (const auto& item : events->items) {
      // One invalid event refuses the whole reply, so the caller does not get a shortened list
      // that looks complete.
      auto event = event_of(item);
      if (!event) return std::nullopt;
      reply.events.push_back(std::move(*event));
    }
  }
  return reply;
}

// Parses the body once and hands the root node to the record's reader. The tree lives just for
// this call, so the readers copy out what they keep.
template <class Record, class Reader>
std::optional<Record> read_body(std::string_view body, Reader reader) {
  const auto tree = parse_json_tree(body, max_nesting);
  if (!tree) return std::nullopt;
  return reader(*tree);
}

}  // namespace

std::expected<SecretBytes, std::string> serialize_hello(const Hello& hello) {
  return write_body([&](BodyWriter& out) {
    out.raw("{");
    out.key("nonce", true);
    out.string(hello.nonce);
    out.key("sid");
    out.string(hello.sid);
    out.raw("}");
    return true;
  });
}

std::expected<SecretBytes, std::string> serialize_request(const Request& request) {
  return write_body([&](BodyWriter& out) {
    out.raw("{");
    out.key("action", true);
    // Stays false when the record's path has no Unicode form. The closing brace is still added
    // then, but `write_body` discards everything on a false result.
    bool written = false;
    if (const auto* deploy = std::get_if<DeploymentRequest>(&request)) {
      out.string("Deploy");
      out.key("request");
      written = write_deployment(out, *deploy);
    } else {
      out.string("SaveConfiguration");
      out.key("request");
      written = write_configuration(out, std::get<ConfigurationRequest>(request));
    }
    out.raw("}");
    return written;
  });
}

std::expected<SecretBytes, std::string> serialize_reply(const Reply& reply) {
  // Each event's line is made once, before the two passes.
  std::vector<std::string> lines;
  lines.reserve(reply.events.size());
  for (const auto& event : reply.events) {
    // An event that cannot be serialized fails the whole reply before either pass starts.
    auto line = diagnostics::serialize_event(event);
    if (!line) return std::unexpected(std::string(message_invalid_text));
    lines.push_back(std::move(*line));
  }
  return write_body([&](BodyWriter& out) {
    out.raw("{");
    out.key("error", true);
    out.optional_string(reply.error);
    out.key("events");
    out.raw("[");
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) out.raw(",");
      // Each line is already JSON, so it goes in raw; `string` would quote and escape it a second
      // time.
      out.raw(lines[i]);
    }
    out.raw("]}");
    return true;
  });
}

std::optional<Hello> read_hello(std::string_view body) { return read_body<Hello>(body, hello_of); }
std::optional<Request> read_request(std::string_view body) { return read_body<Request>(body, request_of); }
std::optional<Reply> read_reply(std::string_view body) { return read_body<Reply>(body, reply_of); }

// The header bytes 00 04 00 00 give 4 << 16 = 262144, the largest valid length. Each byte is
// widened to 32 bits before its shift, since a promoted int could overflow into its sign bit at <<
// 24.
std::uint32_t decode_frame_length(const unsigned char (&header)[4]) {
  return (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) | (std::uint32_t{header[2]} << 8) |
         std::uint32_t{header[3]};
}

// The inverse of `decode_frame_length`; the casts keep the low 8 bits of each shifted value. A
// length of 300 is 1 * 256 + 44 and becomes 00 00 01 2c.
void encode_frame_length(std::uint32_t length, unsigned char (&header)[4]) {
  header[0] = static_cast<unsigned char>(length >> 24);
  header[1] = static_cast<unsigned char>(length >> 16);
  header[2] = static_cast<unsigned char>(length >> 8);
  header[3] = static_cast<unsigned char>(length);
}

}  // namespace tv::installation
