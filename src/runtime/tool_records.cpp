/*
 * Converts the stored tool record and version history between bytes and typed values, and judges
 * managed paths by their text alone, without opening a file. The record passes through a SAX
 * reader that accepts one flat object of strings; the history is parsed into a JSON tree with
 * repeated keys refused, and its nested records are then picked apart field by field. The path
 * rules build on one another: the root is stripped first, then the rest must be plain names.
 */
#include "runtime/tool_records.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <set>

#include "diagnostics/text_encoding.hpp"
#include "diagnostics/windows_path.hpp"

namespace tv::runtime {
namespace {

using nlohmann::json;
namespace dg = diagnostics;

// Reads `tool-paths.json`: one object whose values are all strings.
class ToolPathsReader {
 public:
  // Each handler that returns false ends the parse at once, so one number, null, boolean or array
  // anywhere makes the whole record unreadable.
  bool null() { return false; }
  bool boolean(bool) { return false; }
  bool number_integer(json::number_integer_t) { return false; }
  bool number_unsigned(json::number_unsigned_t) { return false; }
  bool number_float(json::number_float_t, const json::string_t&) { return false; }
  bool binary(json::binary_t&) { return false; }
  bool start_array(std::size_t) { return false; }
  bool end_array() { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool start_object(std::size_t) {
    // A second opening brace can come just from a nested object, since the parse takes one
    // top-level value; {"git":{}} stops here.
    if (opened_) return false;
    opened_ = true;
    return true;
  }
  bool key(json::string_t& name) {
    key_ = std::move(name);
    return true;
  }
  bool string(json::string_t& value) {
    // Without an opened object, a bare top-level string such as "x" would be stored under an empty
    // key.
    if (!opened_ || closed_) return false;
    auto wide = dg::utf8_to_utf16(value);
    if (!wide) return false;
    record_[key_] = std::move(*wide);
    return true;
  }
  bool end_object() {
    closed_ = true;
    return true;
  }

  [[nodiscard]] std::optional<ToolPaths> result() {
    if (!closed_) return std::nullopt;
    return std::move(record_);
  }

 private:
  bool opened_ = false;
  bool closed_ = false;
  std::string key_;
  ToolPaths record_;
};

// The history is small and shallow; anything deeper than this is no history.
constexpr std::size_t history_depth_limit = 16;

// A JSON value, with objects that repeat a key or nest too deeply refused.
std::optional<json> parse_strict(std::string_view bytes) {
  // Returning false from the callback merely drops the value at hand while the parser goes on, so
  // the refusal has to be remembered outside it.
  bool refused = false;
  // One set of seen keys for each object or array still open; the number of sets is the current
  // depth, and the same key may recur in different objects.
  std::vector<std::set<std::string>> keys;
  const auto callback = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        keys.emplace_back();
        if (keys.size() > history_depth_limit) refused = true;
        break;
      case json::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case json::parse_event_t::key:
        if (!keys.empty() && parsed.is_string() && !keys.back().insert(parsed.get<std::string>()).second) refused = true;
        break;
      case json::parse_event_t::array_start:
        keys.emplace_back();  // counts towards the depth; arrays hold no keys
        if (keys.size() > history_depth_limit) refused = true;
        break;
      case json::parse_event_t::array_end:
        if (!keys.empty()) keys.pop_back();
        break;
      default:
        break;
    }
    return !refused;
  };
  // The last argument turns exceptions off, so malformed text comes back as a discarded value.
  json value = json::parse(bytes.begin(), bytes.end(), callback, false);
  if (refused || value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<ToolPaths> tool_paths_value(const json& value) {
  if (!value.is_object()) return std::nullopt;
  ToolPaths out;
  for (const auto& [key, path] : value.items()) {
    if (!path.is_string()) return std::nullopt;
    auto wide = dg::utf8_to_utf16(path.get_ref<const std::string&>());
    if (!wide) return std::nullopt;
    out[key] = std::move(*wide);
  }
  return out;
}

// The fields of a record given as an object (known keys only) or as an array in
// declared order; a field that is absent stays null. None for anything else.
std::optional<std::vector<const json*>> record_fields(const json& value, std::initializer_list<std::string_view> names,
                                                      std::size_t required) {
  // The pointers lead into value, which must outlive the returned list. A JSON null that is
  // written out counts as present; a null pointer means absent.
  std::vector<const json*> fields(names.size(), nullptr);
  if (value.is_object()) {
    for (const auto& [key, field] : value.items()) {
      const auto found = std::find(names.begin(), names.end(), key);
      if (found == names.end()) return std::nullopt;
      fields[static_cast<std::size_t>(found - names.begin())] = &field;
    }
  } else if (value.is_array()) {
    if (value.size() > names.size()) return std::nullopt;
    for (std::size_t i = 0; i < value.size(); ++i) fields[i] = &value[i];
  } else {
    return std::nullopt;
  }
  // The required fields are the first ones in declared order, so optional ones must come last in
  // names.
  for (std::size_t i = 0; i < required; ++i)
    if (fields[i] == nullptr) return std::nullopt;
  return fields;
}

std::optional<ComponentVersion> component_version_value(const json& value) {
  const auto fields = record_fields(value, {"version", "sha256"}, 2);
  if (!fields || !(*fields)[0]->is_string() || !(*fields)[1]->is_string()) return std::nullopt;
  return ComponentVersion{(*fields)[0]->get<std::string>(), (*fields)[1]->get<std::string>()};
}

std::optional<VersionSet> version_set_value(const json& value) {
  const auto fields = record_fields(value, {"paths", "components"}, 1);
  if (!fields) return std::nullopt;
  VersionSet set;
  auto paths = tool_paths_value(*(*fields)[0]);
  if (!paths) return std::nullopt;
  set.paths = std::move(*paths);
  // Left out, the components stay an empty map; written as null they are refused, because null is
  // no object.
  if (const json* components = (*fields)[1]) {
    if (!components->is_object()) return std::nullopt;
    for (const auto& [id, entry] : components->items()) {
      auto version = component_version_value(entry);
      if (!version) return std::nullopt;
      set.components[id] = std::move(*version);
    }
  }
  return set;
}

bool is_name(const dg::PathComponent& component) { return component.kind == dg::PathComponentKind::name; }

// Whole-path text from a split path's root and its first `count` components.
std::wstring rebuild(const dg::WindowsPath& path, std::size_t count) {
  std::wstring text = path.root_text();
  for (std::size_t i = 0; i < count; ++i) text = join_path(text, path.components[i].text);
  return text;
}

}  // namespace

bool is_tool_id(std::string_view id) { return std::find(tool_ids.begin(), tool_ids.end(), id) != tool_ids.end(); }

std::optional<ToolPaths> parse_tool_paths(std::string_view bytes) {
  ToolPathsReader reader;
  if (!json::sax_parse(bytes, &reader, json::input_format_t::json, true)) return std::nullopt;
  return reader.result();
}

std::optional<std::string> serialize_tool_paths(const ToolPaths& record) {
  json object = json::object();
  for (const auto& [id, path] : record) {
    // Checked before converting, because the lossy conversion would put replacement characters
    // into the path and so name another file; and dump throws on keys that are not valid UTF-8.
    if (!dg::valid_utf16(path) || !dg::valid_utf8(id)) return std::nullopt;
    object[id] = dg::utf16_to_utf8_lossy(path);
  }
  return object.dump();
}

std::optional<History> parse_history(std::string_view bytes) {
  const auto value = parse_strict(bytes);
  if (!value) return std::nullopt;
  const auto fields = record_fields(*value, {"schema", "before", "after", "previous_before"}, 3);
  if (!fields) return std::nullopt;
  History history;
  const json& schema = *(*fields)[0];
  // The parser stores 1 as unsigned but -1 as signed and 1.0 as a float, so both of those are
  // refused. The range test precedes the narrowing, which would turn 4294967296 into 0.
  if (!schema.is_number_unsigned() || schema.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  history.schema = static_cast<std::uint32_t>(schema.get<std::uint64_t>());
  auto before = version_set_value(*(*fields)[1]);
  auto after = version_set_value(*(*fields)[2]);
  if (!before || !after) return std::nullopt;
  history.before = std::move(*before);
  history.after = std::move(*after);
  if (const json* previous = (*fields)[3]; previous && !previous->is_null()) {
    auto set = version_set_value(*previous);
    if (!set) return std::nullopt;
    history.previous_before = std::move(*set);
  }
  return history;
}

bool same_tool_paths(const ToolPaths& a, const ToolPaths& b) {
  if (a.size() != b.size()) return false;
  // Both maps are sorted by id and equal in size, so walking them in step pairs equal ids, and
  // right cannot run past its end.
  for (auto left = a.begin(), right = b.begin(); left != a.end(); ++left, ++right)
    if (left->first != right->first || !dg::windows_paths_equal(left->second, right->second)) return false;
  return true;
}

std::optional<std::wstring> managed_version_directory(std::wstring_view path, std::string_view id) {
  const dg::WindowsPath split = dg::split_windows_path(path);
  const std::wstring wide_id(id.begin(), id.end());
  // Starts at the full path and drops one final component a round, so the longest match wins.
  // Stopping at three keeps count - 3 from wrapping below zero.
  for (std::size_t count = split.components.size(); count >= 3; --count) {
    const auto& parent = split.components[count - 2];
    const auto& grandparent = split.components[count - 3];
    // Names are compared exactly, letter case included. For id git,
    // C:\data\versions\git\2.4\bin\git.exe is shortened past git.exe and bin until 2.4 has git and
    // versions above it, giving C:\data\versions\git\2.4.
    if (is_name(split.components[count - 1]) && is_name(parent) && is_name(grandparent) && parent.text == wide_id &&
        grandparent.text == versions_directory_name)
      return rebuild(split, count);
  }
  return std::nullopt;
}

bool is_store_app_path(std::wstring_view path) {
  for (const auto& component : dg::split_windows_path(path).components) {
    if (component.text.size() != 11) continue;
    std::wstring lowered = component.text;
    for (auto& c : lowered)
      if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (lowered == L"windowsapps") return true;
  }
  return false;
}

std::vector<std::wstring> tool_executable_names(std::string_view id) {
  if (id == "python") return {L"python.exe", L"python3.exe"};
  return {std::wstring(id.begin(), id.end()) + L".exe"};
}

std::optional<std::vector<std::wstring>> path_remainder(std::wstring_view root, std::wstring_view path) {
  const auto root_parts = dg::parse_windows_path(root);
  auto path_parts = dg::parse_windows_path(path);
  // The size test also protects std::equal below, which reads as many components from the path as
  // the root has.
  if (root_parts.prefix != path_parts.prefix || root_parts.prefix_text != path_parts.prefix_text ||
      root_parts.has_root != path_parts.has_root || path_parts.components.size() < root_parts.components.size())
    return std::nullopt;
  // Whole components are compared, so C:\data does not count as the root of C:\database\x. A path
  // equal to the root yields an empty list, not a failure.
  if (!std::equal(root_parts.components.begin(), root_parts.components.end(), path_parts.components.begin()))
    return std::nullopt;
  return std::vector<std::wstring>(path_parts.components.begin() + static_cast<std::ptrdiff_t>(root_parts.components.size()),
                                   path_parts.components.end());
}

bool all_plain_names(const std::vector<std::wstring>& components) {
  // An empty list passes, so the root itself satisfies this rule.
  return std::all_of(components.begin(), components.end(), [](const std::wstring& name) {
    return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"\\/:") == std::wstring::npos;
  });
}

std::expected<std::vector<std::wstring>, std::string> managed_path_components(std::wstring_view root,
                                                                              std::wstring_view path) {
  auto remainder = path_remainder(root, path);
  if (!remainder) return std::unexpected(std::string("工具路径超出托管目录"));
  if (!all_plain_names(*remainder) || !dg::split_windows_path(path).has_only_names())
    return std::unexpected(std::string("工具路径包含越界分量"));
  return std::move(*remainder);
}

std::optional<std::string> record_entry_problem(std::wstring_view versions_directory, std::string_view key,
                                                std::wstring_view path) {
  if (!is_tool_id(key) || !dg::windows_path_is_absolute(path)) return "工具记录包含非托管路径或未知组件";
  const auto remainder = path_remainder(versions_directory, path);
  if (!remainder) return "工具记录包含非托管路径";
  // The size test stands before front(), which needs a non-empty list. Below versions,
  // git\2.4\git.exe has three parts and passes, while git\git.exe has two and fails. The key is a
  // known ASCII id by now, so widening it character by character is exact.
  if (!all_plain_names(*remainder) || remainder->size() < 3 ||
      remainder->front() != std::wstring(key.begin(), key.end()))
    return "工具记录包含无效组件路径";
  return std::nullopt;
}

std::optional<std::wstring> parent_directory(std::wstring_view path) {
  const auto split = dg::split_final_name(path);
  if (!split) return std::nullopt;
  return split->parent;
}

std::wstring join_path(std::wstring_view base, std::wstring_view relative) {
  if (base.empty()) return std::wstring(relative);
  return dg::join_windows_path(base, relative);
}

std::wstring without_verbatim_prefix(std::wstring_view path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + std::wstring(path.substr(8));
  // The drive letter sits at index 4 and its colon at index 5, hence the minimum of six. Other
  // extended forms, such as \\?\Volume{...}, keep their prefix.
  if (path.size() >= 6 && path.starts_with(L"\\\\?\\") && path[5] == L':' &&
      ((path[4] >= L'A' && path[4] <= L'Z') || (path[4] >= L'a' && path[4] <= L'z')))
    return std::wstring(path.substr(4));
  return std::wstring(path);
}

}  // namespace tv::runtime
