/*
 * Tests the byte length first, so the character scan only sees short, non-empty ids.
 */
#include "config/unicode_text.hpp"
#include "models/model_access.hpp"

namespace tv::models {

bool model_id_selectable(std::string_view model_id) {
  return !model_id.empty() && model_id.size() <= 256 && config::free_of_control_characters(model_id);
}

}  // namespace tv::models
