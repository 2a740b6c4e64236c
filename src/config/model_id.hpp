#pragma once
// The model-id rule. It has no message of its own: each caller words its refusal.
#include <cstddef>
#include <string_view>

namespace tv::config {

inline constexpr std::size_t model_id_max_bytes = 256;

// 1 to 256 bytes of UTF-8, no white space at either end, no control character.
[[nodiscard]] bool valid_model_id(std::string_view id);

}  // namespace tv::config
