// The files a save writes, read back: config.toml parses to the model, base URL and
// shell PATH it was rendered from and matches as this program's connection; a TOML
// string reads back as its text.
#include <toml++/toml.h>

#include "config/config_files.hpp"
#include "config/connection_inspection.hpp"
#include "config/model_id.hpp"
#include "config/relay_endpoints.hpp"
#include "config/toml_nesting.hpp"
#include "config/unicode_text.hpp"
#include "support.hpp"

using namespace tv::config;
using tv::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the base URL and whether a shell PATH is given.
  const std::string base(data[0] & 1 ? secondary_relay_base_url() : primary_relay_base_url());
  const bool with_path = data[0] & 2;
  const auto [model, path_text] = tv::fuzz::split_at_nul(tv::fuzz::text(data + 1, size - 1));
  const std::optional<std::string> path = with_path ? std::optional<std::string>(path_text) : std::nullopt;

  if (free_of_control_characters(model)) {
    const std::string document = "x = " + toml_string(model) + "\n";
    const toml::parse_result parsed = toml::parse(document);
    check(parsed && parsed.table()["x"].value<std::string>() == std::string(model), "a TOML string reads back as its text");
  }

  const auto rendered = render_codex_config(model, base, path);
  if (!rendered) return 0;
  check(valid_model_id(model), "only a valid model is rendered");
  check(toml_nesting(*rendered) == TomlNesting::within, "the rendered file is within the nesting bound");
  const toml::parse_result parsed = toml::parse(*rendered);
  check(bool(parsed), "the rendered file is TOML");
  const toml::table& top = parsed.table();
  check(top["model"].value<std::string>() == std::string(model), "the model reads back");
  check(top["model_providers"]["tessarin"]["base_url"].value<std::string>() == base, "the base URL reads back");
  if (path) check(top["shell_environment_policy"]["set"]["PATH"].value<std::string>() == *path, "the PATH reads back");

  const auto match = match_config_toml(*rendered);
  check(match && *match && (*match)->model == model && (*match)->base_url == base, "the rendered file matches");
  return 0;
}
