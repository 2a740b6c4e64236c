#pragma once
// Whether the user's key may use the model picked from the relay's list: the id's
// own rule first (no request for an id that could never be listed), then the list
// for the key and route, searched for the id byte for byte.
#include <expected>
#include <string>
#include <string_view>

namespace tv::models {

inline constexpr std::string_view text_choose_model = "请从可用模型列表中选择模型";
inline constexpr std::string_view text_model_denied = "当前密钥没有所选模型权限，请重新获取模型列表";

// 1 to 256 bytes of UTF-8 without a character below U+0020 or from U+007F to
// U+009F. Surrounding spaces are not refused here.
[[nodiscard]] bool model_id_selectable(std::string_view model_id);

// The relay base URL whose endpoint answered, once the id is among the key's
// models (`model_access` / `verified`); "denied" is logged before the refusal.
[[nodiscard]] std::expected<std::string, std::string> verify_model_access(std::string_view api_key,
                                                                        std::string_view route,
                                                                        std::string_view model_id);

}  // namespace tv::models
