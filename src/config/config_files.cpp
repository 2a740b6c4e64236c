/*
 * Builds the texts of config.toml and auth.json from the values of a save. render_codex_config
 * checks its own inputs and quotes them through toml_string, while render_auth_json tests the key
 * for UTF-8 only and writes it straight into SecretText instead of a plain string.
 * validate_connection_request runs the key check and the same rendering, then drops the text, so
 * its answer follows the rules that a save applies.
 */
#include "config/config_files.hpp"

#include <cstdio>

#include "config/api_key.hpp"
#include "config/model_id.hpp"
#include "config/relay_base_url.hpp"
#include "config/unicode_text.hpp"

namespace tv::config {
namespace {

bool contains(std::string_view text, std::string_view piece) { return text.find(piece) != std::string_view::npos; }

// A JSON string as the pretty printer writes it, appended to `out`: quote and
// backslash escaped, control characters escaped, everything else as itself in UTF-8.
void append_json_string(diagnostics::SecretText& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        // The cast matters where char is signed: a UTF-8 byte such as 0xE4 would be negative, pass
        // as less than 0x20 and be escaped.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out.append(escaped);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

std::string toml_string(std::string_view text) {
  const bool backslash = contains(text, "\\");
  const bool double_quote = contains(text, "\"");
  const bool single_quote = contains(text, "'");
  const std::string body(text);
  // The order decides the style: C:\bin has a backslash, which would start an escape in a basic
  // string, so it becomes 'C:\bin'. The text it's "on" now holds both kinds of quote but no
  // backslash, so it gets three double quotes on each side.
  if (!backslash && !double_quote) return "\"" + body + "\"";
  if (!single_quote) return "'" + body + "'";
  if (!backslash && !contains(text, "\"\"\"")) return "\"\"\"" + body + "\"\"\"";
  if (!contains(text, "'''")) return "'''" + body + "'''";
  // Reached only when no unescaped style fits: a\b'''c has a backslash and three single quotes,
  // and becomes "a\\b'''c".
  std::string escaped = "\"";
  for (char c : text) {
    if (c == '\\') escaped += "\\\\";
    else if (c == '"') escaped += "\\\"";
    else escaped += c;
  }
  return escaped + "\"";
}

std::expected<std::string, std::string> render_codex_config(std::string_view model, std::string_view base,
                                                            const std::optional<std::string>& shell_path) {
  if (!valid_model_id(model) || !is_relay_base_url(base)) return std::unexpected(std::string(model_or_base_invalid_text));
  // toml_string does not escape control characters, so a path with one must stop here. An empty
  // path is an error; only an absent one leaves the PATH line out.
  if (shell_path && (shell_path->empty() || !free_of_control_characters(*shell_path)))
    return std::unexpected(std::string(shell_path_invalid_text));

  std::string text;
  text += "model_provider = \"tessarin\"\n";
  text += "model = " + toml_string(model) + "\n";
  text += "model_reasoning_effort = \"low\"\n";
  text += "cli_auth_credentials_store = \"file\"\n";
  text += "forced_login_method = \"api\"\n";
  // The inline table keeps the document at its top level. After a [model_providers.tessarin]
  // header, the shell_environment_policy line below would become a member of that table.
  text += "model_providers = { tessarin = { name = \"Tessarin\", base_url = " + toml_string(base) +
          ", wire_api = \"responses\", requires_openai_auth = true, supports_websockets = false,"
          " request_max_retries = 0, stream_max_retries = 0 } }\n";
  if (shell_path) text += "shell_environment_policy = { set = { PATH = " + toml_string(*shell_path) + " } }\n";
  return text;
}

std::expected<diagnostics::SecretText, std::string> render_auth_json(std::string_view key) {
  // Text that is not UTF-8 cannot be written as a JSON string.
  if (!valid_utf8(key)) return std::unexpected(std::string(auth_json_unprepared_text));
  diagnostics::SecretText text;
  text.append("{\n  \"OPENAI_API_KEY\": ");
  append_json_string(text, key);
  text.append(",\n  \"auth_mode\": \"apikey\"\n}");
  return text;
}

std::expected<void, std::string> validate_connection_request(std::string_view model, std::string_view base,
                                                             std::string_view key,
                                                             const std::optional<std::string>& shell_path) {
  if (auto key_checked = check_api_key(key); !key_checked) return key_checked;
  if (auto rendered = render_codex_config(model, base, shell_path); !rendered) return std::unexpected(rendered.error());
  return {};
}

}  // namespace tv::config
