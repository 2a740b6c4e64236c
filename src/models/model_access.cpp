/*
 * Confirms that a key may use a chosen model by fetching a fresh list and looking the id up in it.
 * Nothing is cached, so every call with an acceptable id goes through list_models, whose error
 * texts are passed on unchanged.
 */
#include "models/model_access.hpp"

#include <algorithm>

#include "diagnostics/log.hpp"
#include "models/list_models.hpp"

namespace tv::models {

std::expected<std::string, std::string> verify_model_access(std::string_view api_key, std::string_view route,
                                                            std::string_view model_id) {
  if (!model_id_selectable(model_id)) return std::unexpected(std::string(text_choose_model));
  auto list = list_models(api_key, route);
  if (!list) return std::unexpected(list.error());
  // The comparison is exact, so an id that differs in case or has a stray space counts as denied.
  if (std::find(list->models.begin(), list->models.end(), model_id) == list->models.end()) {
    diagnostics::log_stage("model_access", "denied");
    return std::unexpected(std::string(text_model_denied));
  }
  diagnostics::log_stage("model_access", "verified");
  return std::move(list->base_url);
}

}  // namespace tv::models
