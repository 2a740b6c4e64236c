#pragma once
// Runs the test build of the program (bin/tessarin-velowyn-test.exe: the product's
// code, with the message box replaced by a recorder and the relay URLs taken from
// the environment) as a child process, collecting its standard streams, and talks
// to its loopback host the way the page does. The program is ended when its owner
// goes, and also when the test process itself is killed.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#include "state_wait.hpp"

namespace tv::test {

class ProgramUnderTest {
 public:
  // The test build of the program, or the program at `program`.
  explicit ProgramUnderTest(const std::wstring& arguments = L"", const std::wstring& program = program_path()) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    if (!CreatePipe(&out_read, &out_write, &inherit, 0) || !CreatePipe(&err_read, &err_write, &inherit, 0))
      throw std::runtime_error("cannot create pipes");
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    std::wstring command = L"\"" + program + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    // The program alone goes into a job of this process's that ends it when its last
    // handle closes: with the owner, or with this process if the test runner kills
    // it, so that no program of a failed test is left for the next one. What the
    // program starts stays outside the job, as it would without it.
    job_ = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!job_ || !SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof(limits)))
      throw std::runtime_error("cannot create the program's job");
    PROCESS_INFORMATION info{};
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                                        nullptr, &startup, &info);
    CloseHandle(out_write);
    CloseHandle(err_write);
    if (!started) throw std::runtime_error("cannot start the program");
    if (!AssignProcessToJobObject(job_, info.hProcess)) {
      TerminateProcess(info.hProcess, 99);
      throw std::runtime_error("cannot put the program into its job");
    }
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    id_ = info.dwProcessId;
    out_reader_ = std::thread([this, out_read] { collect(out_read, out_); });
    err_reader_ = std::thread([this, err_read] { collect(err_read, err_); });
  }
  ~ProgramUnderTest() {
    if (!wait_exit(std::chrono::milliseconds(0))) TerminateProcess(process_, 99);
    WaitForSingleObject(process_, 10000);
    out_reader_.join();
    err_reader_.join();
    CloseHandle(process_);
    CloseHandle(job_);
  }
  ProgramUnderTest(const ProgramUnderTest&) = delete;
  ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;

  [[nodiscard]] DWORD id() const { return id_; }

  // The first line of standard output, once written.
  [[nodiscard]] std::optional<std::string> first_line(std::chrono::milliseconds timeout = state_wait_limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return out_.find('\n') != std::string::npos || out_closed_ == 2; });
    const auto end = out_.find('\n');
    if (end == std::string::npos) return std::nullopt;
    return out_.substr(0, end);
  }
  [[nodiscard]] std::optional<DWORD> wait_exit(std::chrono::milliseconds timeout = state_wait_limit) {
    if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
  }
  // Both streams as written, once the process has closed them.
  [[nodiscard]] std::string standard_output() { return whole(out_); }
  [[nodiscard]] std::string standard_error() { return whole(err_); }

  // The loopback host's port and key from the page URL.
  struct Page {
    std::uint16_t port = 0;
    std::string key;
  };
  [[nodiscard]] std::optional<Page> page() {
    const auto line = first_line();
    if (!line) return std::nullopt;
    static const std::regex form(R"(^http://velowyn\.localhost:(\d+)/companion\.html#ipc-key=([A-Za-z0-9_-]{43})$)");
    std::smatch match;
    if (!std::regex_match(*line, match, form)) return std::nullopt;
    return Page{static_cast<std::uint16_t>(std::stoi(match[1].str())), match[2].str()};
  }

 private:
  static std::wstring program_path() {
    std::wstring self(MAX_PATH, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    return self.substr(0, self.find_last_of(L"\\/") + 1) + L"tessarin-velowyn-test.exe";
  }
  void collect(HANDLE pipe, std::string& into) {
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(pipe, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
      std::lock_guard lock(mutex_);
      into.append(buffer, read);
      changed_.notify_all();
    }
    CloseHandle(pipe);
    std::lock_guard lock(mutex_);
    ++out_closed_;
    changed_.notify_all();
  }
  std::string whole(const std::string& stream) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return out_closed_ == 2; });
    return stream;
  }

  HANDLE job_ = nullptr;
  HANDLE process_ = nullptr;
  DWORD id_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_;
  std::string err_;
  int out_closed_ = 0;
  std::thread out_reader_;
  std::thread err_reader_;
};

struct HttpAnswer {
  int status = 0;
  std::string body;
};

// One POST to the IPC origin of the loopback host on 127.0.0.1, as the page's
// bridge sends it (Host, Origin and key headers).
inline HttpAnswer post_to_ipc(const ProgramUnderTest::Page& page, const std::string& target,
                              const std::string& body = "{}") {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(page.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  HttpAnswer answer;
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    const std::string port = std::to_string(page.port);
    const std::string request = "POST " + target + " HTTP/1.1\r\nHost: ipc.localhost:" + port +
                                "\r\nOrigin: http://velowyn.localhost:" + port + "\r\nX-Velowyn-Key: " + page.key +
                                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\nConnection: close\r\n\r\n" + body;
    send(s, request.data(), static_cast<int>(request.size()), 0);
    std::string response;
    char buffer[4096];
    for (int got; (got = recv(s, buffer, sizeof(buffer), 0)) > 0;) response.append(buffer, static_cast<std::size_t>(got));
    if (response.starts_with("HTTP/1.1 ")) answer.status = std::stoi(response.substr(9, 3));
    if (const auto split = response.find("\r\n\r\n"); split != std::string::npos) answer.body = response.substr(split + 4);
  }
  closesocket(s);
  return answer;
}

}  // namespace tv::test
