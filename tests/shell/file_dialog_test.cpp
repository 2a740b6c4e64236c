// The native file dialog facility: it returns at once and answers, if at all,
// once and on a thread of its own. The test prefix has no display, so the dialog
// cannot be shown and the facility must drop the completion rather than answer
// "cancelled" or hang. Choosing a file needs a person at a real Windows desktop.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "shell/file_dialog_win32.hpp"

namespace {

using namespace std::chrono_literals;

TEST(NativeFileDialog, ReturnsAtOnceAndAnswersOnItsOwnThreadOrNotAtAll) {
  auto facility = tv::shell::make_native_file_dialog();
  struct Outcome {
    std::promise<std::thread::id> answered;
    std::promise<void> released;
  };
  auto outcome = std::make_shared<Outcome>();
  // Set when the completion is destroyed, called or not.
  struct Release {
    std::shared_ptr<Outcome> outcome;
    ~Release() {
      if (outcome) outcome->released.set_value();
    }
  };
  auto release = std::make_shared<Release>(Release{outcome});
  auto answered = outcome->answered.get_future();
  auto released = outcome->released.get_future();

  const auto start = std::chrono::steady_clock::now();
  facility->pick_file({"选择官方 Codex 离线包", {{"Codex 安装包", {"msix"}}}, std::nullopt},
                      [outcome, release](tv::shell::FileDialogAnswer) {
                        outcome->answered.set_value(std::this_thread::get_id());
                      });
  release.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  released.wait();  // the dialog answered or gave up
  if (answered.wait_for(0s) == std::future_status::ready) {
    EXPECT_NE(answered.get(), std::this_thread::get_id());
  } else {
    SUCCEED() << "no display: the completion was dropped unanswered";
  }
}

}  // namespace
