/*
 * Checks a model id's length in bytes before clean_text reads it.
 */
#include "config/model_id.hpp"

#include "config/unicode_text.hpp"

namespace tv::config {

bool valid_model_id(std::string_view id) { return !id.empty() && id.size() <= model_id_max_bytes && clean_text(id); }

}  // namespace tv::config
