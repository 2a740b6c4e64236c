/*
 * Fetches one string argument of a page's command, or else builds the refusal text, which names
 * the key, the command and what was wrong.
 */
#include "shell/arguments.hpp"

#include <nlohmann/json.hpp>

namespace tv::shell {
namespace {

// The kind of a JSON value as the refusal names it.
std::string value_kind(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    // Binary and discarded values end here; a string would too, but the caller passes none.
    default:
      return "value";
  }
}

std::string refusal(std::string_view key, std::string_view command, const std::string& reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + reason;
}

}  // namespace

std::expected<std::string, std::string> string_argument(const PendingCall& call, std::string_view key) {
  const nlohmann::json& arguments = call.arguments();
  // Arguments that are not an object are not searched, and are refused like a missing key rather
  // than as a wrong type.
  const auto found = arguments.is_object() ? arguments.find(std::string(key)) : arguments.end();
  if (!arguments.is_object() || found == arguments.end()) {
    return std::unexpected(refusal(key, call.command(),
                                   "command " + call.command() + " missing required key " + std::string(key)));
  }
  if (!found->is_string()) {
    // A value of 5 gives the reason "invalid type: integer `5`, expected a string".
    return std::unexpected(refusal(key, call.command(), "invalid type: " + value_kind(*found) + ", expected a string"));
  }
  return found->get<std::string>();
}

}  // namespace tv::shell
