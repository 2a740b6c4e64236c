// Test helper standing in for a worker process where a test needs a peer that is
// not the program's own worker:
//   worker_stand_in linger                 stays for a minute, whatever happens
//   worker_stand_in exit                   ends at once with exit code 0
//   worker_stand_in pipe <name>            connects to the pipe and leaves with exit code 7
//                                          as soon as the pipe is closed
//   worker_stand_in hello <name> <hex>     connects, writes <hex> (raw bytes, hexadecimal)
//                                          and leaves when the pipe is closed
//   worker_stand_in answer <name> <hex>    connects, reads one frame, writes <hex>, and
//                                          leaves when the pipe is closed
//   worker_stand_in serve <name> <marker>  serves the pipe itself (in a parent's place):
//                                          creates it, then the file <marker>, and
//                                          leaves with exit code 7 once its client is gone
// Bytes that decode to "@file:<path>" stand for the contents of that file (for
// answers longer than a command line can carry).
#include <windows.h>

#include <string>
#include <string_view>

namespace {

std::string from_hex(std::wstring_view hex) {
  std::string bytes;
  auto digit = [](wchar_t c) { return c <= L'9' ? c - L'0' : c - L'a' + 10; };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  return bytes;
}

bool read_exactly(HANDLE pipe, char* data, DWORD size) {
  DWORD done = 0;
  while (done < size) {
    DWORD read = 0;
    if (!ReadFile(pipe, data + done, size - done, &read, nullptr) || read == 0) return false;
    done += read;
  }
  return true;
}

int wait_for_close(HANDLE pipe) {
  char byte = 0;
  DWORD read = 0;
  while (ReadFile(pipe, &byte, 1, &read, nullptr)) {
  }
  CloseHandle(pipe);
  return 7;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring_view mode = argc >= 2 ? argv[1] : L"";
  if (mode == L"linger") {
    Sleep(60000);
    return 0;
  }
  if (mode == L"exit") return 0;
  if (argc < 3) return 2;
  if (mode == L"serve") {
    if (argc < 4) return 2;
    HANDLE served = CreateNamedPipeW(argv[2], PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    if (served == INVALID_HANDLE_VALUE) return 3;
    HANDLE marker = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (marker == INVALID_HANDLE_VALUE) return 5;
    CloseHandle(marker);
    if (!ConnectNamedPipe(served, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 4;
    return wait_for_close(served);
  }
  HANDLE pipe = CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return 3;
  if (mode == L"pipe") return wait_for_close(pipe);
  if (argc < 4) return 2;
  if (mode == L"answer") {
    unsigned char header[4];
    if (!read_exactly(pipe, reinterpret_cast<char*>(header), 4)) return 4;
    std::string body((std::size_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3], '\0');
    if (!read_exactly(pipe, body.data(), static_cast<DWORD>(body.size()))) return 4;
  }
  std::string bytes = from_hex(argv[3]);
  if (bytes.starts_with("@file:")) {
    const std::string name = bytes.substr(6);
    bytes.clear();
    HANDLE file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 5;
    char piece[65536];
    DWORD read = 0;
    while (ReadFile(file, piece, sizeof piece, &read, nullptr) && read > 0) bytes.append(piece, read);
    CloseHandle(file);
  }
  DWORD written = 0;
  WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  return wait_for_close(pipe);
}
