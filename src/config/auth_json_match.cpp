// Reads auth.json's two top-level members with a streaming reader, so that a
// large or deeply nested file never becomes a document in memory.
#include <nlohmann/json.hpp>

#include "config/api_key.hpp"
#include "config/connection_inspection.hpp"

namespace tv::config {
namespace {

// A top-level member's value: a string, or some other value.
struct Member {
  bool is_string = false;
  std::string text;
};

class TopLevelMembers : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool top_is_object = false;
  std::optional<Member> auth_mode;
  std::optional<Member> api_key;

  bool null() override { return scalar(Member{}); }
  bool boolean(bool) override { return scalar(Member{}); }
  bool number_integer(number_integer_t) override { return scalar(Member{}); }
  bool number_unsigned(number_unsigned_t) override { return scalar(Member{}); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Member{}); }
  bool string(string_t& value) override { return scalar(Member{true, std::move(value)}); }
  bool binary(binary_t&) override { return scalar(Member{}); }
  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (depth_ == 1) key_ = std::move(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Records a value that sits directly in the top-level object; a repeated
  // member replaces the earlier one, as in a parsed document.
  void record(Member value) {
    if (depth_ != 1 || !top_is_object) return;
    if (key_ == "auth_mode") auth_mode = std::move(value);
    else if (key_ == "OPENAI_API_KEY") api_key = std::move(value);
  }
  bool scalar(Member value) {
    record(std::move(value));
    return true;
  }
  bool open(bool object) {
    if (depth_ == 0) top_is_object = object;
    else record(Member{});
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  std::string key_;
};

}  // namespace

std::expected<std::optional<std::string>, std::string> match_auth_json(std::string_view text) {
  TopLevelMembers members;
  const bool parsed = nlohmann::json::sax_parse(text, &members, nlohmann::json::input_format_t::json, true, false);
  if (!parsed) return std::unexpected(std::string(auth_json_invalid_text));
  if (!members.top_is_object || !members.auth_mode || !members.auth_mode->is_string ||
      members.auth_mode->text != "apikey")
    return std::nullopt;
  if (!members.api_key || !members.api_key->is_string) return std::nullopt;
  return accepted_api_key(std::move(members.api_key->text));
}

}  // namespace tv::config
