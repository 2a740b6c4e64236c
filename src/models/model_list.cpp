/*
 * Turns the model service's JSON answer into a sorted list of distinct ids, and such a list back
 * into JSON. The reader receives parser events and tracks its place by depth and a few flags;
 * parse_model_list then judges the structure, the element count and the ids left over. Invalid ids
 * are dropped silently, whereas a wrong structure or too many elements fails the whole answer.
 */
#include "models/model_list.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

#include "config/model_id.hpp"

namespace tv::models {
namespace {

constexpr std::string_view text_malformed = "模型列表格式无效，请重试";
constexpr std::string_view text_too_many = "模型数量超出支持范围，请联系服务管理员";
constexpr std::string_view text_empty = "这个 API Key 暂无可用模型，请检查密钥权限或联系服务管理员";

using Json = nlohmann::json;

// Reads the answer as a stream of JSON events straight from the body buffer: only the
// ids of the "data" elements are kept, nothing else of the document is built. As in
// a JSON object read whole, a repeated member counts with its last value.
class ModelListReader final : public nlohmann::json_sax<Json> {
 public:
  bool root_is_object = false;
  bool data_is_array = false;
  // Counts every element of "data", objects or not, so the entry limit applies to what was sent
  // and not to what was kept.
  std::size_t elements = 0;
  std::vector<std::string> ids;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }

  bool string(string_t& value) override {
    // value_starts has to run for every value, wanted or not, since it also counts elements and
    // clears the key flags.
    if (value_starts() == Role::id) element_id_ = std::move(value);
    return true;
  }

  bool start_object(std::size_t) override {
    const Role role = value_starts();
    ++depth_;
    if (role == Role::root) root_is_object = true;
    // An id that is an object replaces any earlier string id of the same element, so the element
    // ends up without one.
    if (role == Role::id) element_id_.reset();
    if (role == Role::element) {
      in_element_ = true;
      element_id_.reset();
    }
    return true;
  }

  bool key(string_t& name) override {
    // Depth tells the members apart: 1 is inside the root object, 2 inside the "data" array, 3
    // inside one of its elements. A "data" or "id" key nested elsewhere is ignored.
    if (depth_ == 1) data_key_ = name == "data";
    if (depth_ == 3 && in_element_) id_key_ = name == "id";
    return true;
  }

  bool end_object() override {
    --depth_;
    // Depth 2 after the decrement means an element has closed, not an object nested inside it.
    // Only now is its id final, as a later "id" member could have replaced it.
    if (depth_ == 2 && in_element_) {
      in_element_ = false;
      // Past the limit the ids are no longer stored, but counting goes on so that parse_model_list
      // can refuse the answer.
      if (element_id_ && elements <= model_list_entry_limit && config::valid_model_id(*element_id_))
        ids.push_back(std::move(*element_id_));
    }
    return true;
  }

  bool start_array(std::size_t) override {
    const Role role = value_starts();
    ++depth_;
    if (role == Role::data) {
      data_is_array = true;
      in_data_ = true;
    }
    if (role == Role::id) element_id_.reset();
    return true;
  }

  bool end_array() override {
    --depth_;
    if (depth_ == 1) in_data_ = false;
    return true;
  }

  // Returning false makes sax_parse report failure, so malformed JSON surfaces as a return value
  // and not as an exception.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Role { other, root, data, element, id };

  bool scalar() {
    if (value_starts() == Role::id) element_id_.reset();
    return true;
  }

  // What the value that starts now is, judged before its own depth is entered.
  Role value_starts() {
    // Called before depth_ is raised, so for {"data":[{"id":"x"}]} the values are judged at depths
    // 0, 1, 2 and 3: root, data, element, id.
    if (depth_ == 0) return Role::root;
    if (depth_ == 1 && data_key_) {
      // A (repeated) "data" member: only its last value counts.
      data_key_ = false;
      data_is_array = false;
      elements = 0;
      ids.clear();
      return Role::data;
    }
    if (depth_ == 2 && in_data_) {
      ++elements;
      return Role::element;
    }
    if (depth_ == 3 && in_element_ && id_key_) {
      // The flag is used up by one value, so it cannot carry over to the next.
      id_key_ = false;
      return Role::id;
    }
    return Role::other;
  }

  int depth_ = 0;
  bool data_key_ = false;
  bool in_data_ = false;
  bool in_element_ = false;
  bool id_key_ = false;
  std::optional<std::string> element_id_;
};

}  // namespace

std::expected<ModelList, std::string> parse_model_list(std::string_view body) {
  if (body.size() > model_list_body_limit) return std::unexpected(std::string(model_list_oversized_text));
  ModelListReader reader;
  const bool parsed = Json::sax_parse(body.data(), body.data() + body.size(), &reader);
  // The structure is judged before the count, so a broken answer reads as malformed however many
  // elements it held.
  if (!parsed || !reader.root_is_object || !reader.data_is_array) return std::unexpected(std::string(text_malformed));
  if (reader.elements > model_list_entry_limit) return std::unexpected(std::string(text_too_many));
  ModelList list;
  list.models = std::move(reader.ids);
  // std::string orders by unsigned bytes, so "B..." sorts before "a...".
  std::sort(list.models.begin(), list.models.end());
  // std::unique removes only neighbouring duplicates and therefore relies on the sort above.
  list.models.erase(std::unique(list.models.begin(), list.models.end()), list.models.end());
  // Also reached when elements were present but none had a valid id.
  if (list.models.empty()) return std::unexpected(std::string(text_empty));
  return list;
}

// Writes only the ids under "models"; base_url is left out of the JSON.
std::string serialize_model_list(const ModelList& list) {
  Json models = Json::array();
  for (const std::string& id : list.models) models.push_back(id);
  Json answer = Json::object();
  answer["models"] = std::move(models);
  return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tv::models
