#pragma once
// Frames over the authorization pipe: a 4-byte big-endian length, then the body.
// Each operation may run under its caller's deadline; a frame abandoned at its
// deadline leaves the stream's position undefined, so the caller writes and reads
// nothing more on that pipe. The handle may be opened for overlapped I/O or not.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "installation/pipe_records.hpp"

namespace tv::installation {

inline constexpr std::string_view connection_broken_text = "安装授权连接中断";
inline constexpr std::string_view request_connection_broken_text = "授权请求连接中断";
inline constexpr std::string_view request_frame_incomplete_text = "授权请求帧不完整";

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

struct FrameFailure {
  std::string text;             // empty when the deadline passed
  bool deadline_passed = false;
};

// Writes one frame; "授权消息无效", "授权消息过大" (nothing written) or, after an
// `installation_ipc` record, "安装授权连接中断".
[[nodiscard]] std::expected<void, FrameFailure> write_frame(void* pipe, const Hello& message, Deadline deadline = {});
[[nodiscard]] std::expected<void, FrameFailure> write_frame(void* pipe, const Request& message, Deadline deadline = {});
[[nodiscard]] std::expected<void, FrameFailure> write_frame(void* pipe, const Reply& message, Deadline deadline = {});
inline std::expected<void, FrameFailure> send_request_frame(void* pipe, const Request& request, Deadline deadline) {
  return write_frame(pipe, request, deadline);
}

// The application's reads of a `Hello` or a `Reply`.
[[nodiscard]] std::expected<Hello, FrameFailure> read_hello_frame(void* pipe, Deadline deadline = {});
[[nodiscard]] std::expected<Reply, FrameFailure> read_reply_frame(void* pipe, Deadline deadline = {});

// The worker's read of a request: none when the application closed the pipe
// between frames (the end of the session).
[[nodiscard]] std::expected<std::optional<Request>, FrameFailure> read_request_frame(void* pipe,
                                                                                     Deadline deadline = {});

}  // namespace tv::installation
