#pragma once
// The command layer as start-up assembles it, over the test host that stands in for
// the window: Runtime and the page's origin as managed state, dispatch_command,
// the main-window listener and the run-event handler; the operation log in a
// scratch data directory. `WorkPoint` holds gated bodies where their work goes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/command_dispatch.hpp"
#include "app/commands_test_seam.hpp"
#include "app/window_origin.hpp"
#include "diagnostics/event.hpp"
#include "diagnostics/log.hpp"
#include "log_records.hpp"
#include "scratch_dir.hpp"
#include "shell_test_host.hpp"
#include "shutdown/runtime.hpp"
#include "shutdown/shutdown.hpp"
#include "test_relay_settings.hpp"

namespace tv::test {

using namespace std::chrono_literals;

// The records of one stage, as "operation stage outcome" lines.
inline std::vector<std::string> lines_of(const std::vector<diagnostics::Event>& records, std::string_view stage) {
  std::vector<std::string> lines;
  for (const auto& record : records)
    if (record.stage == stage) lines.push_back(record.operation + " " + record.stage + " " + record.outcome);
  return lines;
}

// Each gated body that reaches its work point is recorded in order and, while
// holding is on, waits there (holding the gate) until the test releases it.
class WorkPoint {
 public:
  WorkPoint() {
    app::test_seam::set_work_hook([this](std::string_view command) { reach(command); });
  }
  ~WorkPoint() {
    release_all();
    app::test_seam::set_work_hook({});
  }
  WorkPoint(const WorkPoint&) = delete;
  WorkPoint& operator=(const WorkPoint&) = delete;

  void hold(bool on) {
    std::lock_guard lock(mutex_);
    holding_ = on;
  }
  // Lets the `index`-th body that reached the point go on.
  void release(std::size_t index) {
    {
      std::lock_guard lock(mutex_);
      if (index >= released_.size()) released_.resize(index + 1, false);
      released_[index] = true;
    }
    changed_.notify_all();
  }
  void release_all() {
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
      released_.assign(reached_.size() + 64, true);
    }
    changed_.notify_all();
  }
  [[nodiscard]] std::vector<std::string> reached() const {
    std::lock_guard lock(mutex_);
    return reached_;
  }
  // True once `count` bodies have reached the point.
  [[nodiscard]] bool wait_reached(std::size_t count, std::chrono::milliseconds timeout = tv::test::state_wait_limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return reached_.size() >= count; });
  }

 private:
  void reach(std::string_view command) {
    std::unique_lock lock(mutex_);
    const std::size_t index = reached_.size();
    reached_.emplace_back(command);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !holding_ || (index < released_.size() && released_[index]); });
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool holding_ = false;
  std::vector<std::string> reached_;
  std::vector<bool> released_;
};

class CommandLayer {
 public:
  explicit CommandLayer(app::ServedOrigin origin = {"http", "velowyn.localhost", std::nullopt},
                        std::shared_ptr<shell::FileDialogFacility> dialog = nullptr)
      : host_(std::make_shared<ShellTestHost>()), runtime_(std::make_shared<shutdown::Runtime>()) {
    diagnostics::init_log_context(data_.path());
    // Relays that do not exist until a test points them at its local server.
    set_relay_base_urls("https://relay-primary.invalid/v1", "https://relay-secondary.invalid/v1");
    auto page_origin = std::make_shared<app::PageOrigin>();
    page_origin->pin(std::move(origin));
    shell::Builder builder;
    builder.manage(runtime_);
    builder.manage(page_origin);
    builder.on_command(app::dispatch_command);
    builder.on_window_event(shutdown::on_main_window_event);
    if (dialog) builder.dialog_facility(std::move(dialog));
    loop_ = std::make_unique<ShellLoop>(builder, host_, shutdown::on_run_event);
  }

  [[nodiscard]] ShellTestHost& host() { return *host_; }
  [[nodiscard]] shutdown::Runtime& runtime() { return *runtime_; }
  [[nodiscard]] ShellLoop& loop() { return *loop_; }
  [[nodiscard]] const std::filesystem::path& data_directory() const { return data_.path(); }
  [[nodiscard]] std::filesystem::path log_file() const { return data_.path() / "logs" / "operations.jsonl"; }
  [[nodiscard]] std::vector<diagnostics::Event> records() const { return read_log(log_file()); }

  // Waits until the log satisfies `done`; returns the records seen last.
  std::vector<diagnostics::Event> wait_records(const std::function<bool(const std::vector<diagnostics::Event>&)>& done,
                                               std::chrono::milliseconds timeout = tv::test::state_wait_limit) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto seen = records();
      if (done(seen) || std::chrono::steady_clock::now() >= deadline) return seen;
      std::this_thread::sleep_for(5ms);
    }
  }
  // Waits for `count` records of this stage and outcome.
  std::vector<diagnostics::Event> wait_count(std::string_view stage, std::string_view outcome, std::size_t count,
                                             std::chrono::milliseconds timeout = tv::test::state_wait_limit) const {
    return wait_records(
        [&](const auto& seen) {
          std::size_t found = 0;
          for (const auto& record : seen) found += record.stage == stage && record.outcome == outcome;
          return found >= count;
        },
        timeout);
  }

 private:
  ScratchDir data_{"tv-commands"};
  std::shared_ptr<ShellTestHost> host_;
  std::shared_ptr<shutdown::Runtime> runtime_;
  std::unique_ptr<ShellLoop> loop_;
};

// "rejected: <text>" for a rejection (the JSON string's content), "answered: <JSON>"
// for an answer, "no answer" when the call was not settled in time.
inline std::string outcome_text(const std::optional<shell::CallAnswer>& answer) {
  if (!answer) return "no answer";
  if (answer->ok) return "answered: " + answer->json;
  const auto value = nlohmann::json::parse(answer->json, nullptr, false);
  return value.is_string() ? "rejected: " + value.get<std::string>() : "rejected with a non-string: " + answer->json;
}

}  // namespace tv::test
