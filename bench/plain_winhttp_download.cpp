// The reference of bench/component-download: a plain synchronous WinHTTP read loop
// of the same URL, as a small program would write it, with none of the product's
// checks, limits or progress:
//   plain_winhttp_download.exe <url> <file> <offset> <timing file>
// GETs the URL (from `offset` with a Range header when it is above 0), reads the
// body with WinHttpReadData in 1 MiB pieces, writes each piece to <file> (appended
// when resuming, else from empty) and flushes it. Appends to <timing file> the
// seconds from the first read to the last write and the bytes read; exit code 0
// when every call succeeded, 1 otherwise.
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>

namespace {

struct Handle {
  HINTERNET value = nullptr;
  ~Handle() {
    if (value) WinHttpCloseHandle(value);
  }
};

int failed(const char* step) {
  std::fprintf(stderr, "%s failed: %lu\n", step, GetLastError());
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    std::fputs("usage: plain_winhttp_download <url> <file> <offset> <timing file>\n", stderr);
    return 2;
  }
  const std::wstring url = argv[1];
  const unsigned long long offset = std::wcstoull(argv[3], nullptr, 10);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return failed("WinHttpCrackUrl");
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  const std::wstring path = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                            std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);

  Handle session{WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0)};
  if (!session.value) return failed("WinHttpOpen");
  Handle connection{WinHttpConnect(session.value, host.c_str(), parts.nPort, 0)};
  if (!connection.value) return failed("WinHttpConnect");
  Handle request{WinHttpOpenRequest(connection.value, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES,
                                    parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0)};
  if (!request.value) return failed("WinHttpOpenRequest");
  // Wine waits for a response for ever unless told otherwise.
  DWORD response_ms = 60000;
  WinHttpSetOption(request.value, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms, sizeof response_ms);
  const std::wstring range = offset > 0 ? L"Range: bytes=" + std::to_wstring(offset) + L"-\r\n" : L"";
  if (!WinHttpSendRequest(request.value, range.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : range.c_str(),
                          static_cast<DWORD>(range.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    return failed("WinHttpSendRequest");
  if (!WinHttpReceiveResponse(request.value, nullptr)) return failed("WinHttpReceiveResponse");

  HANDLE file = CreateFileW(argv[2], GENERIC_WRITE, FILE_SHARE_READ, nullptr, offset > 0 ? OPEN_ALWAYS : CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return failed("CreateFileW");
  LARGE_INTEGER end{};
  SetFilePointerEx(file, end, nullptr, FILE_END);
  constexpr DWORD piece = 1024 * 1024;
  const auto buffer = std::make_unique_for_overwrite<char[]>(piece);
  unsigned long long received = 0;
  const auto start = std::chrono::steady_clock::now();
  auto last_write = start;
  for (;;) {
    DWORD got = 0;
    if (!WinHttpReadData(request.value, buffer.get(), piece, &got)) return failed("WinHttpReadData");
    if (got == 0) break;
    DWORD written = 0;
    if (!WriteFile(file, buffer.get(), got, &written, nullptr) || written != got) return failed("WriteFile");
    received += got;
    last_write = std::chrono::steady_clock::now();
  }
  if (!FlushFileBuffers(file)) return failed("FlushFileBuffers");
  CloseHandle(file);
  FILE* timing = _wfopen(argv[4], L"a");
  if (!timing) return failed("_wfopen");
  std::fprintf(timing, "%.6f %llu\n", std::chrono::duration<double>(last_write - start).count(), received);
  std::fclose(timing);
  return 0;
}
