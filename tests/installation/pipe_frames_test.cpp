// Frames over a real named pipe in this process: raw bytes written at one end, the
// frame readers and writers at the other. Every malformed frame gets its text and
// its log record (or none), and nothing crashes.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "diagnostics/log.hpp"
#include "diagnostics/random_id.hpp"
#include "installation/pipe_frames.hpp"
#include "log_records.hpp"
#include "scratch_dir.hpp"

namespace {

using namespace tv::installation;
using namespace std::chrono_literals;
using tv::test::ScratchDir;

// Drives the frame readers and writers over both ends of a real pipe. SetUp opens a fresh pipe and
// notes in mark_ how many pipe log records exist, so new_ipc_records returns just those a test has
// caused. raw writes bytes from client_ on a thread of its own, and read_reply_frame or
// read_request_frame takes them from server_. Tests that need a second pipe call TearDown and then
// SetUp by hand, in that order, because TearDown closes server_ without clearing it.
class PipeFrames : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static, so the directory outlives this call: every later test still logs into it and reads
    // the log back.
    static ScratchDir data("tv-pipe-frames-data");
    data_ = data.path();
    tv::diagnostics::init_log_context(data_);
  }
  void SetUp() override {
    // The process id and the counter make each name new, which FILE_FLAG_FIRST_PIPE_INSTANCE
    // needs: creation fails if the name already exists.
    const std::wstring name = L"\\\\.\\pipe\\tv-frames-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++counter_);
    server_ = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                               PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536, 65536, 0,
                               nullptr);
    ASSERT_NE(server_, INVALID_HANDLE_VALUE);
    // The client connects as soon as the pipe exists, so no ConnectNamedPipe call is needed. Both
    // ends are opened overlapped, so each read or write must pass an OVERLAPPED structure.
    client_ = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                          nullptr);
    ASSERT_NE(client_, INVALID_HANDLE_VALUE);
    mark_ = ipc_records().size();
  }
  void TearDown() override {
    close_client();
    if (server_) CloseHandle(server_);
  }
  void close_client() {
    if (client_) CloseHandle(client_);
    client_ = nullptr;
  }

  // Raw bytes into the pipe from the client end (the worker's side).
  void raw(const std::string& bytes) {
    // A thread is needed because a write larger than the 65536-byte buffer can wait until the
    // other end reads. The bytes are captured by value, since the caller's string may be gone
    // before the thread runs.
    std::thread writer([this, bytes] {
      OVERLAPPED overlapped{};
      overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      DWORD written = 0;
      if (!WriteFile(client_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &overlapped) &&
          GetLastError() == ERROR_IO_PENDING)
        GetOverlappedResult(client_, &overlapped, &written, TRUE);
      CloseHandle(overlapped.hEvent);
    });
    writers_.push_back(std::move(writer));
  }
  void join_writers() {
    // Has to run before the fixture is destroyed: destroying a std::thread that was not joined
    // ends the process.
    for (auto& writer : writers_) writer.join();
    writers_.clear();
  }
  static std::string header(std::uint32_t length) {
    unsigned char bytes[4];
    encode_frame_length(length, bytes);
    return std::string(reinterpret_cast<char*>(bytes), 4);
  }
  static std::string frame(const std::string& body) { return header(static_cast<std::uint32_t>(body.size())) + body; }

  static std::vector<tv::diagnostics::Event> ipc_records() {
    std::vector<tv::diagnostics::Event> found;
    // The log also holds records of other stages, so the stage and this process's id pick out the
    // ones to count.
    for (auto& record : tv::test::read_log(data_ / "logs" / "operations.jsonl"))
      if (record.stage == "installation_ipc" && record.process_id == GetCurrentProcessId()) found.push_back(record);
    return found;
  }
  std::vector<tv::diagnostics::Event> new_ipc_records() const {
    auto all = ipc_records();
    // Relies on the log growing at its end: the first mark_ records are the ones SetUp counted.
    return {all.begin() + static_cast<std::ptrdiff_t>(mark_), all.end()};
  }

  static inline std::filesystem::path data_;
  static inline int counter_ = 0;
  HANDLE server_ = nullptr;
  HANDLE client_ = nullptr;
  std::size_t mark_ = 0;
  std::vector<std::thread> writers_;
};

const std::string valid_reply = R"({"error":null,"events":[]})";
const std::string valid_request = R"({"action":"Deploy","request":{"path":"C:\\a.msix","sha256":"ab"}})";

TEST_F(PipeFrames, MalformedFramesGetTheirTextsAndNeverACrash) {
  struct Case {
    std::string name;
    std::string bytes;
    // When true, the writer is joined before its end closes, so the reader meets all the bytes
    // first and the end of the pipe after them. When false the pipe stays open, and the refusal
    // must come from the bytes alone.
    bool close_after;
    std::string application_text;  // read_reply_frame at the server end
    std::string worker_text;        // read_request_frame at the client end
    bool logged;
  };
  // 260000 bytes, which is under the 262144 limit, so the length is accepted and the nesting
  // itself must be what is refused.
  const std::string deep = std::string(130000, '[') + std::string(130000, ']');
  // A bad length or a bad body is refused without a log record, while a pipe that ends inside a
  // frame is logged. The two-byte case passes its size explicitly, because a string built from the
  // bare literal would stop at the first zero. In the UTF-8 case 0xC3 opens a two-byte sequence
  // and 0x28 cannot continue it.
  const std::vector<Case> cases = {
      {"zero length", header(0), false, "授权消息大小无效", "授权消息大小无效", false},
      {"262,145", header(262145), false, "授权消息大小无效", "授权消息大小无效", false},
      {"length without body", header(10), true, "安装授权连接中断", "授权请求帧不完整", true},
      {"half a body", header(100) + std::string(50, ' '), true, "安装授权连接中断", "授权请求帧不完整", true},
      {"two bytes of the length", std::string("\0\0", 2), true, "安装授权连接中断", "授权请求帧不完整", true},
      {"invalid UTF-8", frame("{\"error\":\"\xC3\x28\",\"events\":[]}"), false, "授权消息无效", "授权消息无效", false},
      {"deep nesting", frame(deep), false, "授权消息无效", "授权消息无效", false},
      {"not a record", frame("null"), false, "授权消息无效", "授权消息无效", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The application reading a reply.
    TearDown();
    SetUp();
    raw(c.bytes);
    if (c.close_after) {
      join_writers();
      close_client();
    }
    auto reply = read_reply_frame(server_, std::chrono::steady_clock::now() + 60s);
    if (!c.close_after) close_client();  // a writer still blocked on a full pipe ends
    join_writers();
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().text, c.application_text);
    EXPECT_EQ(new_ipc_records().size(), c.logged ? 1u : 0u);
    if (c.logged) {
      // Indexing is in range only because a logged case expects one record, counted just above.
      EXPECT_EQ(new_ipc_records()[0].error_kind, "UnexpectedEof");
    }

    // The worker reading a request: the same bytes from the other direction.
    TearDown();
    SetUp();
    // After the swap client_ is the end made by CreateNamedPipeW, so raw and close_client act on
    // that end and the request is read at the one opened with CreateFileW.
    std::swap(server_, client_);  // the raw bytes now come from the server end
    raw(c.bytes);
    if (c.close_after) {
      join_writers();
      close_client();
    }
    auto request = read_request_frame(server_, std::chrono::steady_clock::now() + 60s);
    if (!c.close_after) close_client();
    join_writers();
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(request.error().text, c.worker_text);
    EXPECT_EQ(new_ipc_records().size(), c.logged ? 1u : 0u);
  }
}

TEST_F(PipeFrames, AFrameArrivingInPiecesAndASecondFrameGluedToTheFirstAreBothRead) {
  // The cuts fall inside the four length bytes (1 + 3), then ten bytes into the first body. The
  // last piece holds the rest of that body and the whole second frame, so the first read must
  // leave the second frame's bytes alone.
  const std::string two = frame(valid_request) + frame(valid_request);
  // One byte, then three, then the rest.
  raw(two.substr(0, 1));
  // Each piece has its own thread, so joining between them is what keeps the bytes in order.
  join_writers();
  raw(two.substr(1, 3));
  join_writers();
  raw(two.substr(4, 10));
  join_writers();
  raw(two.substr(14));
  for (int i = 0; i < 2; ++i) {
    auto request = read_request_frame(server_, std::chrono::steady_clock::now() + 60s);
    ASSERT_TRUE(request.has_value()) << request.error().text;
    // The outer value means the read succeeded, the inner one that a request arrived. An empty
    // inner value is the end of the session.
    ASSERT_TRUE(request->has_value());
    EXPECT_EQ(std::get<DeploymentRequest>(**request).sha256, "ab");
  }
  join_writers();
  // Then the other end closes between frames: the end of the session, nothing logged.
  close_client();
  // The pipe closes with no byte of a next length sent, which is a clean end. Two bytes of a
  // length before the close, as in the malformed cases, are an error instead.
  auto end = read_request_frame(server_, std::chrono::steady_clock::now() + 60s);
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->has_value());
  EXPECT_TRUE(new_ipc_records().empty());
}

TEST_F(PipeFrames, LargestBodyIsSentAndOneMoreIsRefusedBeforeAnythingIsWritten) {
  Reply reply;
  // The size of a body with an empty error text: {"error":"","events":[]} is 24 bytes. Each 'x'
  // adds one byte and needs no escape, so max_frame_body - 24 of them fill the body exactly.
  const std::size_t overhead = serialize_reply(Reply{std::string(), {}})->size();
  reply.error = std::string(max_frame_body - overhead, 'x');
  std::expected<Reply, FrameFailure> read;
  // The body is larger than the pipe's buffer, so a reader has to drain it while write_frame is
  // still writing.
  std::thread reader([&] { read = read_reply_frame(server_, std::chrono::steady_clock::now() + 60s); });
  ASSERT_TRUE(write_frame(client_, reply, std::chrono::steady_clock::now() + 60s).has_value());
  reader.join();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->error->size(), max_frame_body - overhead);

  reply.error->push_back('x');
  auto refused = write_frame(client_, reply, std::chrono::steady_clock::now() + 60s);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "授权消息过大");
  // Nothing reached the pipe: the next frame read is the next one written.
  ASSERT_TRUE(write_frame(client_, Reply{"next", {}}).has_value());
  // This small frame fits in the buffer, so one thread can write it and then read it. Bytes left
  // by the refused frame would be read here first.
  EXPECT_EQ(read_reply_frame(server_)->error, "next");
}

TEST_F(PipeFrames, AWriteToAClosedPipeAndAPassedDeadlineAreReported) {
  close_client();
  auto failed = write_frame(server_, Hello{"n", "s"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text, "安装授权连接中断");
  ASSERT_EQ(new_ipc_records().size(), 1u);
  EXPECT_TRUE(new_ipc_records()[0].os_error.has_value());

  TearDown();
  SetUp();
  // Nothing arrives: the read ends at its deadline, without a text or record.
  auto waited = read_reply_frame(server_, std::chrono::steady_clock::now() + 200ms);
  ASSERT_FALSE(waited.has_value());
  EXPECT_TRUE(waited.error().deadline_passed);
  EXPECT_TRUE(new_ipc_records().empty());
}

}  // namespace
