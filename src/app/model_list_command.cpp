// `companion_list_models`: the relay's model list for the user's key. No gate: it
// neither waits for a running command nor blocks one, and ignores the exit flag.
#include "app/commands.hpp"
#include "models/list_models.hpp"

namespace tv::app {

CommandResult companion_list_models(const CallingWindow& window, const std::string& api_key, const std::string& route) {
  if (auto origin = check_window_origin(window); !origin) return std::unexpected(origin.error());
  auto list = models::list_models(api_key, route);
  if (!list) return std::unexpected(list.error());
  return models::serialize_model_list(*list);
}

}  // namespace tv::app
