#include <nlohmann/json.hpp>

#include "windows_app/official_package.hpp"
#include "windows_app/package_health.hpp"

namespace tv::windows_app {
namespace {

bool string_is(const nlohmann::json& row, const char* key, std::string_view value) {
  const auto found = row.find(key);
  return found != row.end() && found->is_string() && found->get_ref<const std::string&>() == value;
}

}  // namespace

std::expected<nlohmann::json, std::string> package_health_report(std::string_view output) {
  // Rows are carried as they came, so a plain parse (a repeated key keeps its last
  // value) reads them; ill-formed text, trailing text and bad numbers refuse it.
  nlohmann::json rows = nlohmann::json::parse(output, nullptr, false);
  if (rows.is_discarded() || !rows.is_array()) return std::unexpected(std::string("应用包健康诊断格式无效"));
  if (rows.size() > package_health_row_limit) return std::unexpected(std::string("应用包健康诊断项超出限制"));
  bool store_registered = false;
  bool codex_registered = false;
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    store_registered |= string_is(row, "name", "Microsoft.WindowsStore");
    codex_registered |= string_is(row, "name", official_package_name) && string_is(row, "family", official_family);
  }
  return nlohmann::json{{"activation_and_license_verified", false},
                        {"activation_aumid", "OpenAI.Codex_2p2nqsd0c76g0!App"},
                        {"codex_registered", codex_registered},
                        {"packages", std::move(rows)},
                        {"scope", "current_user"},
                        {"store_registered", store_registered}};
}

}  // namespace tv::windows_app
