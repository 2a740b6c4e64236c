// The relay's model list: what reads is a sorted, unique, bounded list, and the
// same ids sent back in the relay's form read as the same list.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "config/model_id.hpp"
#include "models/model_list.hpp"
#include "support.hpp"

using namespace tv::models;
using tv::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto list = parse_model_list(tv::fuzz::text(data, size));
  if (!list) return 0;
  const auto& models = list->models;
  check(!models.empty() && models.size() <= model_list_entry_limit, "one to the limit of entries");
  check(std::adjacent_find(models.begin(), models.end(), std::greater_equal<>()) == models.end(),
        "ids unique and in ascending byte order");
  for (const auto& id : models) check(tv::config::valid_model_id(id), "every id is valid");
  check(list->base_url.empty(), "the base URL is not read from the body");

  const auto written = nlohmann::json::parse(serialize_model_list(*list));
  check(written == nlohmann::json{{"models", models}}, "the answer holds the models and nothing else");

  nlohmann::json relay_form = {{"data", nlohmann::json::array()}};
  for (auto it = models.rbegin(); it != models.rend(); ++it) relay_form["data"].push_back({{"id", *it}});
  const auto again = parse_model_list(relay_form.dump());
  check(again && again->models == models, "the same ids in the relay's form read as the same list");
  return 0;
}
