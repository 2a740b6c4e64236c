#pragma once
// The loopback host: serves the application's page from the embedded asset table
// and carries the command bridge and the event stream over HTTP on 127.0.0.1, one
// port per run, for a browser window that shows the page (docs/shell-bridge.md).
//
// It answers only requests addressed to velowyn.localhost:PORT (the assets) or
// ipc.localhost:PORT (calls, events, the close beacon); calls and the event stream
// need the run's key and the page's origin. The key appears only in `page_url`.
// A request is judged on its header section before any of its body is read, and
// at most `loopback::max_connections` connections are open at once.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "shell/host.hpp"

namespace tv::shell {

class LoopbackHost final : public Host {
 public:
  // Told of a failure of the host's own that no request answers for (a connection
  // that could not be accepted), with the system's error code: once per code, on
  // the host's network thread.
  using FailureReport = std::function<void(int os_code)>;

  // `key`: the run's secret (43 characters of URL-safe base64 of 32 random bytes).
  explicit LoopbackHost(std::string key, FailureReport report_failure = {});
  ~LoopbackHost() override;
  LoopbackHost(const LoopbackHost&) = delete;
  LoopbackHost& operator=(const LoopbackHost&) = delete;

  // The port on 127.0.0.1, once started.
  [[nodiscard]] std::uint16_t port() const;
  // http://velowyn.localhost:PORT/<page of the first window>#ipc-key=<key>, once started.
  [[nodiscard]] std::string page_url() const;

  [[nodiscard]] std::expected<void, std::string> start(const ApplicationContext& context, HostSink& sink) override;
  void stop() override;
  [[nodiscard]] bool emit(std::string_view event, std::string_view payload_json) override;
  // A browser window cannot be raised or focused from here: both report false.
  [[nodiscard]] bool show_window(std::string_view label) override;
  [[nodiscard]] bool focus_window(std::string_view label) override;
  // Ends the page's event streams.
  void close_window(std::string_view label) override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The run's key: 32 bytes from the operating system's generator as URL-safe base64
// without padding. Windows only (BCryptGenRandom).
[[nodiscard]] std::expected<std::string, std::string> make_run_key();

}  // namespace tv::shell
