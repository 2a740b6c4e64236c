// "连接服务": with the environment ready and the picked model open to the key, the
// tool directories go into the user's Path and Codex's config.toml and auth.json
// are replaced by the elevated save, through an authorization session this command
// owns alone and ends itself. Answered with a fresh environment snapshot.
#include <optional>
#include <utility>
#include <vector>

#include "app/commands.hpp"
#include "app/commands_test_seam.hpp"
#include "app/emit_progress.hpp"
#include "app/environment_snapshot.hpp"
#include "config/api_key.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/operation_log.hpp"
#include "diagnostics/paths.hpp"
#include "diagnostics/text_encoding.hpp"
#include "download/prepare_workflow.hpp"
#include "installation/save_through_session.hpp"
#include "installation/session_creation.hpp"
#include "models/model_access.hpp"
#include "runtime/tool_path.hpp"
#include "runtime/tool_record_files.hpp"

namespace tv::app {
namespace {

constexpr std::string_view text_prepare_first = "请先完成环境部署";
constexpr std::string_view text_store_first = "请先完成 Microsoft Store 安装与复查";
constexpr std::string_view text_tool_path_encoding = "工具路径编码无效";

// Checks run in order and the first refusal ends them. A failed lookup passes its own text on,
// while an absent app and tools that are not ready give the same sentence, so the reason in the
// tools item's detail does not reach the page from here.
std::expected<void, std::string> environment_ready() {
  auto found = codex_discovery();
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(std::string(text_prepare_first));
  if (tool_inspection().state != "ready") return std::unexpected(std::string(text_prepare_first));
  if (download::status_not_ready(windows_store_status().state)) return std::unexpected(std::string(text_store_first));
  return {};
}

// The session out of the slot (usable) or a new one; the slot stays empty.
std::expected<installation::AuthorizationSession, std::string> take_or_create_session(const CallingWindow& window,
                                                                                     shutdown::Runtime& runtime) {
  std::optional<installation::AuthorizationSession> held;
  {
    // Taking the session and emptying the slot happen under one lock, so two commands cannot get
    // the same session. The lock ends with this block, before the creation below, which may have
    // to wait for the user's approval.
    auto slot = runtime.installation_session.lock();
    held = std::exchange(*slot, std::nullopt);
    // A session that is no longer usable is ended explicitly and then reset, so that the code
    // below goes on to create a new one instead of returning a moved-from session.
    if (held && !installation::authorization_session_usable(*held)) {
      installation::end_authorization_session(std::move(*held));
      held.reset();
    }
  }
  if (held) return std::move(*held);
  const auto identity = installation::application_identity();
  if (!identity) return std::unexpected(identity.error());
  // The page is told to expect a system prompt only when the process is not already elevated.
  if (!identity->elevated)
    emit_progress(window.window, "authorization", "请在系统提示中批准管理员授权，以备份并替换连接配置");
  auto created = installation::installation_authorization();
  if (!created) {
    diagnostics::log_failure("configuration_authorization", created.error());
    return std::unexpected(created.error());
  }
  return std::move(*created);
}

// Each step needs the one before it: the user's Path is changed only after the record was read and
// its directories were verified. Any failure returns at once with that step's text.
std::expected<void, std::string> persist_tool_directories(const std::filesystem::path& data) {
  diagnostics::log_stage("persistent_tool_path", "started");
  auto record = runtime::read_tool_paths(data);
  if (!record) return std::unexpected(record.error());
  auto directories = runtime::verified_tool_directories(*record);
  if (!directories) return std::unexpected(directories.error());
  if (auto updated = runtime::update_user_path(*directories); !updated) return updated;
  diagnostics::log_stage("persistent_tool_path", "completed");
  return {};
}

// Steps 11 to 20: the save through the session, which ends here on every path.
std::expected<void, std::string> save_with_session(const CallingWindow& window,
                                                   installation::AuthorizationSession session,
                                                   const std::string& model_id, const std::string& base_url,
                                                   const std::string& api_key) {
  // Declared before the first step that can return, so every early return and the normal end pass
  // through the destructor. It refers to the parameter and moves the session out of it, so nothing
  // may use the session after this object is destroyed. Locals declared later, such as the log and
  // the events, are destroyed before it.
  struct EndSession {
    installation::AuthorizationSession& session;
    ~EndSession() { installation::end_authorization_session(std::move(session)); }
  } end_session{session};

  emit_progress(window.window, "configure", "正在保存官方 Codex 连接配置");
  auto data = diagnostics::data_directory();
  if (!data) return std::unexpected(data.error());
  // The user's Path is updated before the save, so a failure here returns with Codex's files not
  // yet touched.
  if (auto persisted = persist_tool_directories(*data); !persisted) return persisted;
  // The record is read again because persist_tool_directories hands back only success or failure,
  // not the record it used.
  auto record = runtime::read_tool_paths(*data);
  if (!record) return std::unexpected(record.error());
  auto shell_path = runtime::compose_tool_path(*record);
  if (!shell_path) return std::unexpected(shell_path.error());

  diagnostics::OperationLog log = diagnostics::begin_operation_log(*data, "save_connection");
  // The check must come before the conversion: the lossy conversion reports no error, so a path
  // with invalid UTF-16 would otherwise be saved in an altered form.
  if (!diagnostics::valid_utf16(*shell_path)) return std::unexpected(std::string(text_tool_path_encoding));
  const std::string shell_path_text = diagnostics::utf16_to_utf8_lossy(*shell_path);

  std::vector<diagnostics::Event> events;
  auto saved = installation::save_connection_through_session(session, model_id, base_url, api_key, shell_path_text,
                                                             events);
  // The events are written out before the result is looked at, so a failed save also leaves its
  // events in the operation log that the hint added to the failure text belongs to.
  for (const diagnostics::Event& event : events) diagnostics::emit_operation_event(log, event, true);
  diagnostics::finish_operation_log(log, saved.has_value());
  if (!saved) return std::unexpected(saved.error() + diagnostics::operation_log_hint(log));
  emit_progress(window.window, "complete", "配置已永久保存，可以关闭助手，直接打开官方 Codex");
  return {};
}

}  // namespace

// The order goes from the cheapest check to the most intrusive step: the form of the key, the
// environment, the model service, then authorization. A wrong key or model is thus refused before
// the user sees an administrator prompt. The address that verify_model_access returns, not the
// route the page sent, is what gets saved.
CommandResult companion_connect_manual(const CallingWindow& window, shutdown::Runtime& runtime,
                                       const std::string& api_key, const std::string& model_id,
                                       const std::string& route) {
  test_seam::reach_work("companion_connect_manual");
  if (auto key = config::check_api_key(api_key); !key) return std::unexpected(key.error());
  if (auto ready = environment_ready(); !ready) return std::unexpected(ready.error());

  emit_progress(window.window, "validate", "正在验证模型服务连接");
  auto base_url = models::verify_model_access(api_key, route, model_id);
  if (!base_url) return std::unexpected(base_url.error());

  emit_progress(window.window, "permission", "正在检查配置保存所需的管理员权限");
  diagnostics::log_stage("configuration_authorization", "started");
  auto session = take_or_create_session(window, runtime);
  if (!session) return std::unexpected(session.error());
  diagnostics::log_stage("configuration_authorization", "completed");

  // The session is moved in and ended inside the call, so it is already gone when the snapshot
  // below is built.
  if (auto saved = save_with_session(window, std::move(*session), model_id, *base_url, api_key); !saved)
    return std::unexpected(saved.error());
  // Taken after the save, so the answer shows the configuration as it now stands. A failure here
  // fails the call but does not undo the save.
  auto snapshot = current_snapshot();
  if (!snapshot) return std::unexpected(snapshot.error());
  return snapshot_to_json(*snapshot).dump();
}

}  // namespace tv::app
