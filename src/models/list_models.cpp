/*
 * Fetches the model list for a key by trying a route's endpoints in order and parsing the first
 * response that arrives. Each step logs its outcome under a stage before returning, and every
 * failure becomes a text for the user. Whatever happens after a response has arrived ends the
 * call, so the loop only repeats for failed connections.
 */
#include "models/list_models.hpp"

#include <vector>

#include "config/api_key.hpp"
#include "diagnostics/log.hpp"
#include "http/http_client.hpp"
#include "models/model_list_limits.hpp"
#include "models/model_list_rules.hpp"

namespace tv::models {
namespace {

std::unexpected<std::string> failure(std::string_view text) { return std::unexpected(std::string(text)); }

constexpr std::string_view text_bad_route = "线路选项无效";
constexpr std::string_view text_no_client = "无法初始化模型列表连接";
constexpr std::string_view text_no_response = "获取模型列表失败，请检查网络后重试";
constexpr std::string_view text_body_broken = "模型列表读取中断，请重试";

}  // namespace

std::expected<ModelList, std::string> list_models(std::string_view api_key, std::string_view route) {
  using diagnostics::log_stage;
  // Route, client and key are settled before anything is logged or sent.
  const auto endpoints = route_endpoints(route);
  if (!endpoints) return failure(text_bad_route);
  auto client = http::Client::create(model_list_limits());
  if (!client) return failure(text_no_client);
  if (auto key = config::check_api_key(api_key); !key) return std::unexpected(std::move(key.error()));

  const std::vector<http::Header> headers{{"Authorization", "Bearer " + std::string(api_key)}};
  for (std::size_t index = 0; index < endpoints->size(); ++index) {
    const RelayEndpoint& endpoint = (*endpoints)[index];
    // With two endpoints, index 0 may hand over and index 1 may not, so a failed connection to the
    // last one is reported as a failure.
    const bool last = index + 1 == endpoints->size();
    log_stage(endpoint.stage, "request_started");
    auto response = client->get({endpoint.base_url + "/models", headers});
    if (!response) {
      // Only an endpoint that could not be reached at all hands over to the next.
      if (!response.error().connected && !last) {
        log_stage(endpoint.stage, "connection_failed_fallback");
        continue;
      }
      log_stage(endpoint.stage, response.error().timed_out ? "timeout" : "request_failed");
      return failure(text_no_response);
    }
    // A response arrived: no other endpoint is tried from here on.
    diagnostics::log_http_response(endpoint.stage, response->status());
    // A refusing status ends the call before the body is read, with the text chosen for that
    // status.
    if (const auto refused = status_failure_text(response->status())) return failure(*refused);

    auto body = response->read_body(model_list_body_limit);
    if (!body) {
      // An oversized body gets its own text, the same one parse_model_list uses, because a retry
      // would not help as it may after an interruption.
      if (body.error().kind == http::BodyFailure::Kind::oversized) {
        log_stage("models_body", "oversized");
        return failure(model_list_oversized_text);
      }
      log_stage("models_body", "failed");
      return failure(text_body_broken);
    }
    log_stage("models_parse", "started");
    auto list = parse_model_list(*body);
    if (!list) {
      diagnostics::log_failure("models_parse", list.error());
      return std::unexpected(std::move(list.error()));
    }
    log_stage("models_parse", "completed");
    // The count is passed as both done and total, as the list is already complete.
    diagnostics::log_progress("models_count", list->models.size(), list->models.size());
    // parse_model_list knows nothing of endpoints, so the address is filled in here;
    // verify_model_access hands it on to its caller.
    list->base_url = endpoint.base_url;
    return list;
  }
  return failure(text_no_response);  // not reached: every route names at least one endpoint
}

}  // namespace tv::models
