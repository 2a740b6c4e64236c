#pragma once
// A scriptable local HTTP(S) peer for one test: a Linux process (Wine can start
// those) that answers from a scenario the test writes. HTTPS uses a certificate for
// DNS:localhost from the test certificate authority that only the test prefix
// trusts; reach it as https://localhost:PORT.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "scratch_dir.hpp"

namespace tv::test {

class LocalServer {
 public:
  enum class Mode {
    https,            // trusted certificate
    https_untrusted,  // a certificate nobody trusts: the TLS handshake fails
    http,             // plain HTTP
    silent,           // accepts TCP connections but never answers
    mute,             // takes each TCP connection, never answers, notes when it ends
  };

  explicit LocalServer(Mode mode = Mode::https);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // "https://localhost:PORT" followed by the path (http:// for Mode::http).
  [[nodiscard]] std::string url(const std::string& path = "") const;

  // {"routes": {"/path": rule}, "default": rule}. A rule may hold: "status",
  // "headers", "body" | "body_hex" | "body_repeat" {"text","count"} | "body_file"
  // (a Linux path, see unix_path_of; streamed from disk), "etag", "honor_range"
  // (206 with Content-Range from the Range's first byte when If-Range is absent or
  // equals the etag, 416 past the end; without it Range is ignored), "delay_ms",
  // "omit_length", "declared_length", "cut_after", "stall_after" + "stall_ms" or
  // "stall_until" (see release), "chunk", "chunk_delay_ms",
  // "close_without_response", "trickle_ms" (the body goes out one byte at a time,
  // this far apart, until it is sent or the client has gone; with "chunked" it is
  // one chunk whose size line carries "chunk_ext", and the coding trickles too), or
  // "responses": [rule, ...] served in turn (from the first again after
  // set_scenario changed the scenario).
  // A redirect is a 3xx status with a "Location" header.
  void set_scenario(const nlohmann::json& scenario);

  // A body with "stall_until": NAME stops at "stall_after" bytes until release(NAME).
  // wait_stalled(NAME) returns once a body has stopped there (false after `limit`).
  [[nodiscard]] bool wait_stalled(const std::string& name,
                                  std::chrono::milliseconds limit = std::chrono::seconds(120)) const;
  void release(const std::string& name);

  // Requests received so far: "method", "path", "headers", "body", "time".
  [[nodiscard]] std::vector<nlohmann::json> requests() const;
  // Mode::mute: {"event": "accepted" | "closed"} for each connection taken and each
  // one the client has ended, in that order.
  [[nodiscard]] std::vector<nlohmann::json> connections() const;

 private:
  [[nodiscard]] std::vector<nlohmann::json> records(const char* name) const;

  ScratchDir dir_;
  Mode mode_;
  std::uint16_t port_ = 0;
};

// A loopback port on which nothing listens (connections are refused).
[[nodiscard]] std::uint16_t closed_port();

}  // namespace tv::test
