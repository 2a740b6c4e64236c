#pragma once
// The handler of `SaveConfiguration`: writes Codex's connection files with
// administrator rights into a Codex home whose whole directory chain it has checked,
// created where missing and locked, and which the requesting user could write
// themselves. Its file steps go to the local log under the operation
// `save_connection_admin` and back to the application in the reply (at most 256).
#include <chrono>
#include <mutex>
#include <optional>

#include "installation/pipe_records.hpp"

namespace tv::installation {

inline constexpr std::string_view save_not_elevated_text = "配置保存需要先完成当前Windows账户的管理员授权";

// Never fails as a call: every failure is the reply's `error`. The request's key is
// wiped before it returns.
[[nodiscard]] Reply save_connection_admin(ConfigurationRequest request);

// The same on a thread of its own, waited for (the application's in-process save);
// none when that thread could not start or ended abnormally, which the caller words.
[[nodiscard]] std::optional<Reply> blocking_save_connection_admin(ConfigurationRequest request);

// Held by a save from its first change until the transaction (with its undo) is
// over. Whoever ends the process takes it first, so that no save is cut off
// halfway, but waits at most `limit`: a save that hangs does not keep the process
// alive. The lock owns nothing when the limit passed.
[[nodiscard]] std::unique_lock<std::timed_mutex> wait_for_running_save(std::chrono::milliseconds limit);

}  // namespace tv::installation
