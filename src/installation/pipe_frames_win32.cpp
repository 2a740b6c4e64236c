// Frame transport over the pipe with overlapped reads and writes, each waited for
// until its caller's deadline; a transfer still pending then is cancelled. Partial
// transfers are continued until the whole header or body has passed.
#include <windows.h>

#include "diagnostics/log.hpp"
#include "diagnostics/win32_handle.hpp"
#include "installation/pipe_frames.hpp"

namespace tv::installation {
namespace {

using diagnostics::IoError;
using diagnostics::IoErrorKind;

// `end_of_stream` arises from reads alone: a write to a pipe whose other end has gone is reported
// as `failed`.
enum class TransferStatus { done, end_of_stream, failed, deadline };

// The result of one transfer or of a whole run of them. `error` is filled for `failed` alone, so
// callers that want to log an end of stream must supply an error themselves.
struct Transfer {
  TransferStatus status = TransferStatus::done;
  DWORD bytes = 0;
  IoError error;
};

// Turns the absolute deadline into the relative wait Windows expects. No deadline gives INFINITE,
// and one already passed gives 0, which still lets the wait notice a transfer that has just
// finished.
DWORD remaining_ms(const Deadline& deadline) {
  if (!deadline) return INFINITE;
  const auto now = std::chrono::steady_clock::now();
  if (now >= *deadline) return 0;
  // Rounded up, so that 0.4 ms left becomes a wait of 1 ms and the wait does not end short of the
  // deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
  // INFINITE is itself a DWORD value, so a very distant deadline is capped one below it and stays
  // a finite wait.
  return left >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(left);
}

// One read or write of at most `size` bytes.
Transfer transfer_once(HANDLE pipe, bool write, char* data, DWORD size, const Deadline& deadline) {
  Transfer result;
  // The event is manual-reset, so the wait below does not consume the signal that
  // GetOverlappedResult relies on afterwards. A new one for each transfer starts out unsignalled.
  const diagnostics::win32::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return {TransferStatus::failed, 0, diagnostics::win32::last_error()};
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  DWORD bytes = 0;
  // With overlapped I/O the call may return at once with ERROR_IO_PENDING. On a handle opened
  // without it the call finishes the transfer itself, and the waiting branch is skipped.
  BOOL ok = write ? WriteFile(pipe, data, size, &bytes, &overlapped) : ReadFile(pipe, data, size, &bytes, &overlapped);
  DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  if (!ok && error == ERROR_IO_PENDING) {
    if (WaitForSingleObject(event.get(), remaining_ms(deadline)) != WAIT_OBJECT_0) {
      // Cancelling is only a request. The system may go on using `overlapped` and `data` until the
      // operation has ended, so the blocking GetOverlappedResult must come before this function
      // returns and its stack frame goes.
      CancelIoEx(pipe, &overlapped);
      // A transfer that completed as the deadline passed is taken.
      ok = GetOverlappedResult(pipe, &overlapped, &bytes, TRUE);
      if (!ok) return {TransferStatus::deadline, 0, {}};
      error = ERROR_SUCCESS;
    } else {
      ok = GetOverlappedResult(pipe, &overlapped, &bytes, TRUE);
      error = ok ? ERROR_SUCCESS : GetLastError();
    }
  }
  if (!ok) {
    // A pipe whose other end has gone reads as the end of the stream.
    if (!write && (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF || error == ERROR_PIPE_NOT_CONNECTED))
      return {TransferStatus::end_of_stream, 0, {}};
    return {TransferStatus::failed, 0, diagnostics::os_error(static_cast<std::int32_t>(error))};
  }
  // Success with no bytes would make the loop in `transfer_all` spin without progress, so a write
  // counts it as a failure and a read as the end of the stream.
  if (bytes == 0) {
    if (write)
      return {TransferStatus::failed, 0, diagnostics::custom_error(IoErrorKind::WriteZero, "failed to write whole buffer")};
    return {TransferStatus::end_of_stream, 0, {}};
  }
  result.bytes = bytes;
  return result;
}

// Moves all `size` bytes; the first transfer that does not succeed ends it.
Transfer transfer_all(HANDLE pipe, bool write, char* data, std::size_t size, const Deadline& deadline,
                      std::size_t* moved = nullptr) {
  std::size_t done = 0;
  // The deadline is a fixed point in time, so all the steps share it and a slow peer cannot extend
  // it by sending little by little. A size of 0 succeeds without touching the pipe.
  while (done < size) {
    // One step asks for at most 1 MiB, which keeps the size within a DWORD. A body of the largest
    // permitted size, 256 KiB, therefore fits in a single step unless the pipe passes less.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 20));
    Transfer step = transfer_once(pipe, write, data + done, chunk, deadline);
    if (step.status != TransferStatus::done) {
      if (moved) *moved = done;
      return step;
    }
    done += step.bytes;
  }
  if (moved) *moved = done;
  return {TransferStatus::done, static_cast<DWORD>(done), {}};
}

// Stands in as the logged error when the stream ends inside a frame, since an `end_of_stream`
// transfer carries none of its own.
IoError unexpected_eof() { return diagnostics::custom_error(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"); }

// The system error goes to the log under `installation_ipc`, while the caller receives just the
// fixed text.
FrameFailure logged(const IoError& error, std::string_view text) {
  diagnostics::log_io_failure("installation_ipc", error);
  return FrameFailure{std::string(text), false};
}

// A passed deadline is not logged and has no text; callers recognise it by the flag.
FrameFailure deadline_passed() { return FrameFailure{{}, true}; }

// Takes the serializer's result as it is, so a message that could not be serialized fails here
// with its text before any byte is sent.
std::expected<void, FrameFailure> write_body(HANDLE pipe, std::expected<SecretBytes, std::string> serialized,
                                             const Deadline& deadline) {
  if (!serialized) return std::unexpected(FrameFailure{serialized.error(), false});
  SecretBytes body = std::move(*serialized);  // zeroed when it goes, on every path
  // Checked before the header goes out, so a refused message leaves the stream at a frame
  // boundary. A body of 262144 bytes still passes and one of 262145 does not.
  if (body.size() > max_frame_body) return std::unexpected(FrameFailure{std::string(message_too_large_text), false});
  unsigned char header[4];
  encode_frame_length(static_cast<std::uint32_t>(body.size()), header);
  // Header and body go out as two transfers under the same deadline. A failure in either ends the
  // frame, and the other end may by then hold part of it.
  for (auto [data, size] : {std::pair{reinterpret_cast<char*>(header), std::size_t{4}}, std::pair{body.data(), body.size()}}) {
    const Transfer sent = transfer_all(pipe, true, data, size, deadline);
    if (sent.status == TransferStatus::deadline) return std::unexpected(deadline_passed());
    if (sent.status != TransferStatus::done) return std::unexpected(logged(sent.error, connection_broken_text));
  }
  return {};
}

// Reads the announced body of one frame whose header is complete; `broken` is the
// text of a body that breaks off.
std::expected<SecretBytes, FrameFailure> read_body(HANDLE pipe, const unsigned char (&header)[4],
                                                   std::string_view broken, const Deadline& deadline) {
  const std::uint32_t length = decode_frame_length(header);
  // The length comes from the other end, so it is checked before a buffer of that size is
  // allocated. A refused frame's body stays unread, and the next read would not start at a header.
  if (!frame_length_valid(length)) return std::unexpected(FrameFailure{std::string(message_size_invalid_text), false});
  SecretBytes body(length);
  const Transfer got = transfer_all(pipe, false, body.data(), body.size(), deadline);
  if (got.status == TransferStatus::deadline) return std::unexpected(deadline_passed());
  if (got.status != TransferStatus::done) {
    body.clear();
    return std::unexpected(logged(got.status == TransferStatus::end_of_stream ? unexpected_eof() : got.error, broken));
  }
  return body;
}

// Shared by `read_hello_frame` and `read_reply_frame`; `reader` turns the body into a record or
// gives none. Here the application expects a message, so an end of stream is a logged failure even
// before the first header byte, unlike in `read_request_frame`.
template <class Record, class Reader>
std::expected<Record, FrameFailure> read_application_frame(HANDLE pipe, const Deadline& deadline, Reader reader) {
  unsigned char header[4];
  const Transfer got = transfer_all(pipe, false, reinterpret_cast<char*>(header), 4, deadline);
  if (got.status == TransferStatus::deadline) return std::unexpected(deadline_passed());
  if (got.status != TransferStatus::done)
    return std::unexpected(
        logged(got.status == TransferStatus::end_of_stream ? unexpected_eof() : got.error, connection_broken_text));
  auto body = read_body(pipe, header, connection_broken_text, deadline);
  if (!body) return std::unexpected(body.error());
  auto record = reader(body->view());
  // The body is cleared before the outcome is looked at, so valid and refused bodies are treated
  // alike.
  body->clear();
  if (!record) return std::unexpected(FrameFailure{std::string(message_invalid_text), false});
  return std::move(*record);
}

}  // namespace

std::expected<void, FrameFailure> write_frame(void* pipe, const Hello& message, Deadline deadline) {
  return write_body(pipe, serialize_hello(message), deadline);
}
std::expected<void, FrameFailure> write_frame(void* pipe, const Request& message, Deadline deadline) {
  return write_body(pipe, serialize_request(message), deadline);
}
std::expected<void, FrameFailure> write_frame(void* pipe, const Reply& message, Deadline deadline) {
  return write_body(pipe, serialize_reply(message), deadline);
}

std::expected<Hello, FrameFailure> read_hello_frame(void* pipe, Deadline deadline) {
  return read_application_frame<Hello>(pipe, deadline, read_hello);
}

std::expected<Reply, FrameFailure> read_reply_frame(void* pipe, Deadline deadline) {
  return read_application_frame<Reply>(pipe, deadline, read_reply);
}

std::expected<std::optional<Request>, FrameFailure> read_request_frame(void* pipe, Deadline deadline) {
  unsigned char header[4];
  // The first byte on its own: the end of the stream here is the end of the session.
  const Transfer first = transfer_all(pipe, false, reinterpret_cast<char*>(header), 1, deadline);
  if (first.status == TransferStatus::deadline) return std::unexpected(deadline_passed());
  // A clean end is a success holding no request, and nothing is logged.
  if (first.status == TransferStatus::end_of_stream) return std::optional<Request>{};
  if (first.status != TransferStatus::done) return std::unexpected(logged(first.error, request_connection_broken_text));
  // Once one header byte has arrived a frame has begun, so an end of stream from here on means a
  // cut-off frame and is reported as incomplete.
  const Transfer rest = transfer_all(pipe, false, reinterpret_cast<char*>(header) + 1, 3, deadline);
  if (rest.status == TransferStatus::deadline) return std::unexpected(deadline_passed());
  if (rest.status != TransferStatus::done)
    return std::unexpected(
        logged(rest.status == TransferStatus::end_of_stream ? unexpected_eof() : rest.error, request_frame_incomplete_text));
  auto body = read_body(pipe, header, request_frame_incomplete_text, deadline);
  if (!body) return std::unexpected(body.error());
  auto request = read_request(body->view());
  body->clear();
  if (!request) return std::unexpected(FrameFailure{std::string(message_invalid_text), false});
  // The outer value says that the read worked and the inner one that there is a request, so the
  // worker can tell a message from the end of the session.
  return std::optional<Request>(std::move(*request));
}

}  // namespace tv::installation
