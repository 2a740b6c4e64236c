// Window initialization and the configuration thread, in this process: a host that
// cannot start gives the one box and the logged failure and closes the lock; a
// working host gives an application with the command layer in place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "app/application_startup.hpp"
#include "diagnostics/event.hpp"
#include "diagnostics/log.hpp"
#include "log_records.hpp"
#include "scratch_dir.hpp"
#include "shell_test_host.hpp"
#include "shutdown/shutdown.hpp"

namespace {

using namespace std::chrono_literals;
using tv::test::read_file;
using tv::test::ScratchDir;

// Only start matters here: it returns an error at once, so the application is never built and the
// other members are stubs that report failure or do nothing.
class FailingHost final : public tv::shell::Host {
 public:
  std::expected<void, std::string> start(const tv::shell::ApplicationContext&, tv::shell::HostSink&) override {
    return std::unexpected(std::string("the port could not be bound"));
  }
  void stop() override {}
  bool emit(std::string_view, std::string_view) override { return false; }
  bool show_window(std::string_view) override { return false; }
  bool focus_window(std::string_view) override { return false; }
  void close_window(std::string_view) override {}
};

// Gives a test its own data folder, log and message box file. The order of the members matters:
// boxes is initialized from data, and the constructor body then uses both.
struct Startup {
  ScratchDir data{"tv-startup"};
  std::filesystem::path boxes = data / "boxes.jsonl";
  Startup() {
    tv::diagnostics::init_log_context(data.path());
    // The variable belongs to the whole process, so the next Startup replaces it with the path in
    // its own folder.
    SetEnvironmentVariableW(L"TV_TEST_MESSAGE_BOX_FILE", boxes.c_str());
  }
  // Flattens each log record to one string, so a test can compare the whole sequence. A record
  // with stage window_initialization, outcome failed and an error kind becomes
  // "window_initialization failed with a text"; the text itself is not compared.
  std::vector<std::string> records() const {
    std::vector<std::string> lines;
    for (const auto& record : tv::test::read_log(data / "logs" / "operations.jsonl"))
      lines.push_back(record.stage + " " + record.outcome + (record.error_kind ? " with a text" : ""));
    return lines;
  }
  // An exclusively opened file standing in for assistant.lock.
  tv::diagnostics::InstanceLock lock() const {
    // Share mode 0 makes a second open of the file fail for as long as this handle is open, which
    // is what lock_is_free relies on. OPEN_ALWAYS creates the file on first use.
    HANDLE handle = CreateFileW((data / "assistant.lock").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_ALWAYS, 0, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    return tv::diagnostics::InstanceLock(handle);
  }
  bool lock_is_free() const {
    // OPEN_EXISTING creates nothing, so a lock file that was never made also counts as not free.
    // True therefore means that the file exists and nobody holds it exclusively.
    HANDLE handle = CreateFileW((data / "assistant.lock").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    CloseHandle(handle);
    return true;
  }
};

TEST(WindowInitialization, AHostThatCannotStartShowsOneBoxAndClosesTheLock) {
  Startup startup;
  auto application = tv::app::initialize_window(startup.lock(), std::make_shared<FailingHost>(),
                                                std::make_shared<tv::app::PageOrigin>());
  EXPECT_FALSE(application.has_value());
  EXPECT_TRUE(startup.lock_is_free());
  EXPECT_THAT(startup.records(),
              testing::ElementsAre("window_initialization started", "window_initialization failed with a text"));
  const auto boxes = read_file(startup.boxes);
  // The whole file is compared, so a second box would add a line and fail the test. The json type
  // sorts its keys, which fixes the order as caption, style, text.
  EXPECT_EQ(boxes, nlohmann::json({{"caption", "Tessarin Velowyn"}, {"style", MB_ICONERROR},
                                   {"text", "无法初始化 Tessarin 助手"}})
                           .dump() +
                       "\n");
}

TEST(WindowInitialization, TheBuiltApplicationCarriesTheCommandLayer) {
  Startup startup;
  auto host = std::make_shared<tv::test::ShellTestHost>();
  auto origin = std::make_shared<tv::app::PageOrigin>();
  origin->pin({"http", "velowyn.localhost", std::nullopt});
  auto application = tv::app::initialize_window(startup.lock(), host, origin);
  ASSERT_TRUE(application.has_value());
  // The application now owns the lock; the same probe returned true after the failed start above.
  EXPECT_FALSE(startup.lock_is_free());
  const auto app = application->handle();
  EXPECT_NE(app.dialog(), nullptr);

  // A value other than 0, so the check at the end passes only if run returned 0. The loop thread
  // writes it and this thread reads it only after join.
  int code = -1;
  // run blocks until the application exits, so it gets its own thread while this one plays the
  // page.
  std::thread loop([&] { code = application->run(tv::shutdown::on_run_event); });
  // Waiting for each answer before the next call keeps the log records in a fixed order.
  auto released = host->invoke("companion_release_installation_authorization")->wait();
  ASSERT_TRUE(released.has_value());
  EXPECT_TRUE(released->ok);
  EXPECT_EQ(released->json, "null");
  // The window label is main, but the address is not the origin pinned above, so the command is
  // refused with a text, encoded as a JSON string.
  auto refused = host->invoke("companion_launch", "{}", "main", "http://localhost:5173/")->wait();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->json, R"("此操作只能在助手主窗口进行")");
  host->request_close();
  loop.join();
  EXPECT_EQ(code, 0);
  // The refused command also has a started record, so the refusal is logged as a failure of a
  // command that had begun.
  EXPECT_THAT(startup.records(),
              testing::ElementsAre("window_initialization started", "window_initialization completed", "command started",
                                   "command completed", "command started", "command failed with a text",
                                   "shutdown requested", "shutdown approved", "application_exit completed"));
  EXPECT_FALSE(std::filesystem::exists(startup.boxes));
}

// Recursion that puts about 7 MiB on the stack: more than a default thread has.
std::size_t deep(std::size_t levels) {
  // volatile keeps the compiler from dropping the array. Levels 110 down to 0 make 111 frames of
  // 64 KiB, about 6.9 MiB.
  volatile char frame[64 * 1024];
  frame[0] = static_cast<char>(levels);
  frame[sizeof(frame) - 1] = frame[0];
  // Both ends of the array hold the same value and cancel out, so each level adds 1 and deep(110)
  // returns 110. Reading the frame after the inner call keeps it alive during the recursion.
  return levels == 0 ? frame[sizeof(frame) - 1] : deep(levels - 1) + frame[0] - frame[sizeof(frame) - 1] + 1;
}

TEST(ConfigurationThread, HasAnEightMebibyteStackAndReportsAnAbnormalEnd) {
  auto built = tv::app::build_on_configuration_thread([] {
    tv::shell::ApplicationContext context;
    // The number in the name shows that the recursion ran to its end and that the context came
    // back from the other thread.
    context.product_name = "levels " + std::to_string(deep(110));
    return context;
  });
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->product_name, "levels 110");

  // The return type is written out because a lambda that only throws would otherwise return void.
  // The exception must arrive as an error value and not end the process.
  auto failed = tv::app::build_on_configuration_thread([]() -> tv::shell::ApplicationContext {
    throw std::invalid_argument("a built-in value does not parse");
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), tv::app::ConfigurationThreadFailure::ended_abnormally);
}

}  // namespace
