#pragma once
// The models an API key may use on the relay: reading the relay's answer and writing
// the JSON that answers `companion_list_models`.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tv::models {

inline constexpr std::size_t model_list_body_limit = 2'097'152;
inline constexpr std::size_t model_list_entry_limit = 2'048;

// The text for an answer whose body is over the limit.
inline constexpr std::string_view model_list_oversized_text = "模型列表过大，请联系服务管理员";

struct ModelList {
  // 1 to 2,048 valid ids, unique, in ascending byte order.
  std::vector<std::string> models;
  // The relay base URL whose endpoint answered; stays inside the program and is
  // never serialised.
  std::string base_url;
};

// Reads a relay answer: an object whose "data" array holds elements with an "id".
// Invalid elements are skipped; the result's `base_url` is empty.
[[nodiscard]] std::expected<ModelList, std::string> parse_model_list(std::string_view body);

// {"models":[...]} in list order, compact; nothing else.
[[nodiscard]] std::string serialize_model_list(const ModelList& list);

}  // namespace tv::models
