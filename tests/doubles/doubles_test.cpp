// The test doubles themselves: they must answer as scripted and record what they
// saw, and must never be confused with Wine's own silent stubs.
#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "local_server.hpp"
#include "program_double.hpp"
#include "scratch_dir.hpp"
#include "stray_explorers.hpp"
#include "test_paths.hpp"

namespace {

using tv::test::LocalServer;
using tv::test::ProgramDouble;
using tv::test::StrayExplorers;

// Runs the doubles as real child processes and real HTTPS requests, then compares what the caller
// received with what the double recorded. A program test writes its rules first, starts the
// installed double through run(), and reads the recorded calls afterwards; the server tests do the
// same through get(). The last tests cover the owner that ends leftover explorer.exe processes,
// where the order of starting, waiting and releasing decides the result. They rely on a Wine
// prefix already prepared with the program double and the test certificate authority.
struct ProcessRun {
  DWORD exit_code = 0;
  std::string out;
  std::string err;
};

std::wstring system_directory() {
  wchar_t buffer[MAX_PATH];
  return {buffer, GetSystemDirectoryW(buffer, MAX_PATH)};
}

// Reads until ReadFile fails, which happens once the last write handle of the pipe is closed, or
// until it returns no bytes.
std::string drain(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  return text;
}

ProcessRun run(const std::wstring& program, std::wstring arguments) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  CreatePipe(&out_read, &out_write, &inherit, 0);
  CreatePipe(&err_read, &err_write, &inherit, 0);
  // The read ends stay with this process; the child should inherit only the write ends.
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  std::wstring command = L"\"" + program + L"\" " + arguments;
  PROCESS_INFORMATION process{};
  EXPECT_TRUE(CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                             &startup, &process));
  // The child holds its own copies by now. If these stayed open, drain() would never see the end
  // of the pipe.
  CloseHandle(out_write);
  CloseHandle(err_write);
  ProcessRun result;
  result.out = drain(out_read);
  result.err = drain(err_read);
  // If the child is still running after 30 seconds, the exit code read next is STILL_ACTIVE (259).
  WaitForSingleObject(process.hProcess, 30000);
  GetExitCodeProcess(process.hProcess, &result.exit_code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  CloseHandle(out_read);
  CloseHandle(err_read);
  return result;
}

// Produces what -EncodedCommand takes: Base64 over the UTF-16 little-endian bytes. "A" becomes the
// bytes 41 00, which give the indexes 16, 16 and 0 and one pad, so QQA=.
std::wstring encode_script(const std::wstring& script) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  for (wchar_t unit : script) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>((unit >> 8) & 0xFF));
  }
  std::wstring out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The casts to unsigned char keep a byte of 0x80 or more from being sign-extended over the
    // other bits of n.
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += static_cast<wchar_t>(alphabet[(n >> 18) & 63]);
    out += static_cast<wchar_t>(alphabet[(n >> 12) & 63]);
    out += i + 1 < bytes.size() ? static_cast<wchar_t>(alphabet[(n >> 6) & 63]) : L'=';
    out += i + 2 < bytes.size() ? static_cast<wchar_t>(alphabet[n & 63]) : L'=';
  }
  return out;
}

const std::wstring powershell = system_directory() + L"\\WindowsPowerShell\\v1.0\\powershell.exe";

TEST(ProgramDouble, PowerShellDecodesTheScriptAnswersAndRecords) {
  ProgramDouble fake;
  fake.set_rules({{{"program", "powershell"}, {"match", "Get-Thing"}, {"stdout", "答案"}, {"stderr", "warn"}, {"exit_code", 3}}});
  // The child inherits this process's environment, so the variable must be set before run() and
  // removed after it, or later tests would see it.
  SetEnvironmentVariableW(L"TESSARIN_INPUT", L"值");
  ProcessRun result = run(powershell, L"-NoLogo -EncodedCommand " + encode_script(L"Get-Thing '检查'"));
  SetEnvironmentVariableW(L"TESSARIN_INPUT", nullptr);

  EXPECT_EQ(result.exit_code, 3u);
  EXPECT_EQ(result.out, "答案");
  EXPECT_EQ(result.err, "warn");
  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 1u) << "the double did not record the call: is Wine's own stub installed instead?";
  EXPECT_EQ(calls[0]["program"], "powershell");
  EXPECT_EQ(calls[0]["script"], "Get-Thing '检查'");
  EXPECT_EQ(calls[0]["env"]["TESSARIN_INPUT"], "值");
  EXPECT_EQ(calls[0]["rule"], 0);
}

TEST(ProgramDouble, UnmatchedCallsAndMissingScenarioFailLoudly) {
  {
    // The scope matters: once this double is destroyed, the run after the block expects
    // TV_DOUBLE_DIR to be gone. Both failures exit with 86, so the error text tells them apart.
    ProgramDouble fake;
    fake.set_rules({{{"program", "powershell"}, {"match", "Other"}, {"stdout", "x"}}});
    ProcessRun result = run(powershell, L"-EncodedCommand " + encode_script(L"Get-Thing"));
    EXPECT_EQ(result.exit_code, 86u);
    EXPECT_NE(result.err.find("no scenario rule matched"), std::string::npos);
    ASSERT_EQ(fake.calls().size(), 1u);
    EXPECT_EQ(fake.calls()[0]["rule"], -1);
  }
  ProcessRun result = run(powershell, L"-EncodedCommand " + encode_script(L"Get-Thing"));
  EXPECT_EQ(result.exit_code, 86u);
  EXPECT_NE(result.err.find("TV_DOUBLE_DIR is not set"), std::string::npos);
}

TEST(ProgramDouble, IcaclsIsReplacedAndRulesAreUsedInTurn) {
  ProgramDouble fake;
  // Uses are counted from earlier records with the same rule index. The first call finds none and
  // takes rule 0; the second finds one, which reaches max_uses, and falls through to rule 1.
  fake.set_rules({{{"program", "icacls"}, {"max_uses", 1}, {"stdout", "first"}},
                  {{"program", "icacls"}, {"stdout", "later"}, {"exit_code", 5}}});
  ProcessRun first = run(system_directory() + L"\\icacls.exe", L"C:\\folder /grant *S-1-15-2-1:(OI)(CI)(RX)");
  ProcessRun second = run(system_directory() + L"\\icacls.exe", L"C:\\other");
  EXPECT_EQ(first.out, "first");
  EXPECT_EQ(first.exit_code, 0u);
  EXPECT_EQ(second.out, "later");
  EXPECT_EQ(second.exit_code, 5u);
  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["args"], (nlohmann::json{"C:\\folder", "/grant", "*S-1-15-2-1:(OI)(CI)(RX)"}));
}

// Closes its handle on leaving scope. get() declares session, connection and request in that
// order, so they are closed in reverse, children before parents.
struct WinHttpHandle {
  HINTERNET handle;
  ~WinHttpHandle() {
    if (handle) WinHttpCloseHandle(handle);
  }
};

struct Response {
  DWORD error = 0;
  DWORD status = 0;
  std::string body;
};

Response get(std::uint16_t port, const wchar_t* path) {
  Response response;
  WinHttpHandle session{WinHttpOpen(L"tv-test", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0)};
  WinHttpHandle connection{WinHttpConnect(session.handle, L"localhost", port, 0)};
  WinHttpHandle request{WinHttpOpenRequest(connection.handle, L"GET", path, nullptr, nullptr, nullptr, WINHTTP_FLAG_SECURE)};
  DWORD timeout = 10000;
  WinHttpSetOption(request.handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &timeout, sizeof timeout);
  // The error is saved before the return, because closing the handles on the way out could change
  // the last error.
  if (!WinHttpSendRequest(request.handle, nullptr, 0, nullptr, 0, 0, 0) || !WinHttpReceiveResponse(request.handle, nullptr)) {
    response.error = GetLastError();
    return response;
  }
  DWORD size = sizeof response.status;
  WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &response.status, &size, nullptr);
  char buffer[4096];
  DWORD got = 0;
  while (WinHttpReadData(request.handle, buffer, sizeof buffer, &got) && got > 0) response.body.append(buffer, got);
  return response;
}

TEST(LocalServer, AnswersHttpsFromTheTrustedTestAuthorityAndRecordsRequests) {
  LocalServer server;
  server.set_scenario({{"routes", {{"/hello", {{"status", 200}, {"body", "你好"}}}}}});
  Response response = get(server.port(), L"/hello?x=1");
  ASSERT_EQ(response.error, 0u);
  EXPECT_EQ(response.status, 200u);
  EXPECT_EQ(response.body, "你好");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The route is found by /hello alone, yet the record keeps the query.
  EXPECT_EQ(requests[0]["path"], "/hello?x=1");
}

TEST(LocalServer, UntrustedCertificateAndClosedPortFail) {
  LocalServer untrusted(LocalServer::Mode::https_untrusted);
  Response tls = get(untrusted.port(), L"/");
  // Wine reports an untrusted chain as 12157, Windows as 12175.
  EXPECT_TRUE(tls.error == ERROR_WINHTTP_SECURE_CHANNEL_ERROR || tls.error == ERROR_WINHTTP_SECURE_FAILURE) << tls.error;
  EXPECT_EQ(get(tv::test::closed_port(), L"/").error, static_cast<DWORD>(ERROR_WINHTTP_CANNOT_CONNECT));
}

TEST(StrayExplorers, TellsTheDesktopFromAFileManager) {
  struct Case {
    const wchar_t* line;
    bool desktop;
  };
  // Only a /desktop switch marks the desktop, in either case and with or without options. The word
  // inside a program path, a folder or a /select target does not count.
  const std::vector<Case> cases = {
      {LR"("C:\windows\system32\explorer.exe" /desktop)", true},
      {LR"(C:\windows\system32\explorer.exe /DESKTOP=shell,800x600)", true},
      {LR"("C:\windows\system32\explorer.exe" "Z:\tmp\data")", false},
      {LR"("C:\windows\system32\explorer.exe" /select,"Z:\desktop\diagnostics.json")", false},
      {LR"("C:\desktop tools\explorer.exe" Z:\tmp\desktops)", false},
      {LR"(explorer.exe)", false},
  };
  for (const Case& c : cases) EXPECT_EQ(tv::test::is_desktop_command_line(c.line), c.desktop) << c.line;
}

// The owner ends the file managers its own process started while it lived, and
// none of the explorer.exe processes the other tests of the prefix rely on: the
// desktop, one started by another process, one from before. Copies of the program
// double named explorer.exe stand in for them, held until released.
TEST(StrayExplorers, EndsOnlyTheFileManagersItsProcessStartedMeanwhile) {
  ProgramDouble double_;
  tv::test::ScratchDir folder("tv-strays");
  const std::filesystem::path explorer = folder / "explorer.exe";
  // The double takes its program name from its own file name, so this copy answers to rules for
  // "explorer".
  std::filesystem::copy_file(tv::test::from_unix(tv::test::build_dir() + "/bin/program_double.exe"), explorer);
  const std::filesystem::path release = folder / "release";
  // Exit code 7 is reached only by a process that was released and ran to its end, which tells it
  // from one that was ended early.
  double_.set_rules(nlohmann::json::array({{{"program", "explorer"}, {"hold_until", release.string()}, {"exit_code", 7}}}));
  const auto start = [&](const std::wstring& command) {
    std::wstring line = command;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    EXPECT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &startup, &process));
    CloseHandle(process.hThread);
    return process.hProcess;
  };
  // A call is recorded before it starts to hold, so reaching the count proves that many copies are
  // running.
  const auto held = [&](std::size_t count) {
    while (double_.calls().size() < count) Sleep(20);
  };
  const std::wstring program = L"\"" + explorer.wstring() + L"\"";

  HANDLE before = start(program + L" Z:\\before");
  held(1);
  // An optional lets the test destroy the owner at a chosen moment with reset().
  std::optional<StrayExplorers> strays(std::in_place);
  HANDLE own = start(program + L" Z:\\folder");
  HANDLE desktop = start(program + L" /desktop");
  // This handle belongs to cmd.exe, which waits for its explorer.exe child and passes on the exit
  // code.
  HANDLE by_another = start(L"cmd.exe /c \"" + program + L" Z:\\other\"");
  held(4);
  strays.reset();
  // The zero timeout requires the process to be gone already when reset() returns.
  EXPECT_EQ(WaitForSingleObject(own, 0), WAIT_OBJECT_0) << "the file manager was ended with its owner";

  // Released only after the owner is gone; earlier, the file manager could have finished by itself
  // with 7.
  tv::test::write_file(release, "");
  for (HANDLE process : {before, own, desktop, by_another}) {
    WaitForSingleObject(process, INFINITE);
  }
  // Also closes the handle, so it may be called once per process.
  const auto exit_code = [](HANDLE process) {
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
  };
  EXPECT_EQ(exit_code(own), 0u);
  EXPECT_EQ(exit_code(before), 7u) << "from before the owner";
  EXPECT_EQ(exit_code(desktop), 7u) << "the desktop";
  EXPECT_EQ(exit_code(by_another), 7u) << "another process's";
}

}  // namespace
