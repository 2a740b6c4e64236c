// config.toml from the user's folder: the nesting scan, then the match. The TOML
// library also reads every text the scan found within its bound or malformed; a
// text the scan calls malformed must be one the library refuses too, and a
// matching file's values come back unchanged.
#include <toml++/toml.h>

#include "config/connection_inspection.hpp"
#include "config/model_id.hpp"
#include "config/relay_base_url.hpp"
#include "config/toml_nesting.hpp"
#include "support.hpp"

using namespace tv::config;
using tv::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = tv::fuzz::text(data, size);
  const auto nesting = toml_nesting(text);
  const auto match = match_config_toml(text);

  if (nesting != TomlNesting::within) {
    check(!match && match.error() == config_toml_invalid_text, "a refused text gives the format text");
  }
  if (nesting == TomlNesting::too_deep) return 0;

  // Small inputs stay far from the library's own stack limit, so it may read them.
  const toml::parse_result parsed = toml::parse(text);
  if (nesting == TomlNesting::malformed) check(!parsed, "a text the scan calls malformed is not TOML");
  if (nesting == TomlNesting::within) check(bool(parsed) == match.has_value(), "the match reads what the library reads");
  if (match && *match) {
    check(valid_model_id((*match)->model) && is_relay_base_url((*match)->base_url), "a match holds valid values");
    check(parsed.table()["model"].value<std::string>() == (*match)->model, "the model comes back unchanged");
  }
  return 0;
}
