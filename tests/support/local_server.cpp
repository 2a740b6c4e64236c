/*
 * Runs a Python test server as a separate process and steers it through files in a temporary
 * folder that both sides can see. The constructor returns only once the server has written its
 * port there, so `url` is valid for the whole life of the object. Scenarios, releases and the
 * final stop are files written for the server; stalled requests and the logs of requests and
 * connections are files read back from it. `closed_port` stands apart and finds a port on which
 * nothing listens.
 */
#include "local_server.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "test_paths.hpp"
#include "unix_link.hpp"

namespace tv::test {

LocalServer::LocalServer(Mode mode) : dir_(from_unix("/tmp"), "tv-server"), mode_(mode) {
  const std::string pki = build_dir() + "/test-pki/";
  // Under Wine, drive Z: is the root of the Unix file system, so this starts the Unix Python. That
  // process needs the folder as a Unix path, while this side opens the same files through `dir_`.
  std::string command = "Z:\\usr\\bin\\python3 \"" + source_dir() + "/tests/doubles/https_server.py\" --dir \"" +
                        unix_path_of(dir_.path()) + "\"";
  switch (mode) {
    case Mode::https: command += " --mode https --cert " + pki + "localhost.pem --key " + pki + "localhost.key"; break;
    case Mode::https_untrusted: command += " --mode https --cert " + pki + "untrusted.pem --key " + pki + "untrusted.key"; break;
    case Mode::http: command += " --mode http"; break;
    case Mode::silent: command += " --mode silent"; break;
    case Mode::mute: command += " --mode mute"; break;
  }
  // Each byte becomes one wide character, which is right only for ASCII, so the paths in the
  // command must be ASCII. CreateProcessW may write into the command line, hence a buffer of its
  // own.
  std::wstring wide(command.begin(), command.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    throw std::runtime_error("cannot start the local test server: " + std::to_string(GetLastError()));
  // Closing the handles does not end the process; the destructor ends it later through the stop
  // file.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream file(dir_ / "port");
    int value = 0;
    // The file may be missing or still empty; reading then fails and the loop tries again.
    if (file >> value && value > 0) {
      port_ = static_cast<std::uint16_t>(value);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("the local test server did not start");
}

LocalServer::~LocalServer() {
  try {
    // An exception must not leave a destructor, so a failed write is ignored. The folder itself
    // goes after this body, when `dir_` is destroyed.
    write_file(dir_ / "stop", "");
    // Give the server its polling interval to see the stop file before the folder goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  } catch (...) {
  }
}

std::string LocalServer::url(const std::string& path) const {
  // Only `Mode::http` gets a plain URL; `silent` and `mute` are addressed with https too.
  return std::string(mode_ == Mode::http ? "http" : "https") + "://localhost:" + std::to_string(port_) + path;
}

void LocalServer::set_scenario(const nlohmann::json& scenario) {
  // Written under another name and then renamed over the old file, so the server never reads half
  // a scenario.
  write_file(dir_ / "scenario.json.tmp", scenario.dump());
  std::filesystem::rename(dir_ / "scenario.json.tmp", dir_ / "scenario.json");
}

bool LocalServer::wait_stalled(const std::string& name, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The file is looked for before the clock is, so even a limit of zero checks once.
  while (!std::filesystem::exists(dir_ / (name + ".waiting"))) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The counterpart of `wait_stalled`: for the name `a`, the server reports with `a.waiting` and is
// let go by the empty file `a`.
void LocalServer::release(const std::string& name) { write_file(dir_ / name, ""); }

std::vector<nlohmann::json> LocalServer::requests() const { return records("requests.jsonl"); }

std::vector<nlohmann::json> LocalServer::connections() const { return records("connections.jsonl"); }

// Reads the whole log anew on each call, one JSON value a line. A log that does not exist yet
// gives an empty list; a line that is not valid JSON throws.
std::vector<nlohmann::json> LocalServer::records(const char* name) const {
  std::vector<nlohmann::json> out;
  std::ifstream file(dir_ / name);
  std::string line;
  while (std::getline(file, line)) out.push_back(nlohmann::json::parse(line));
  return out;
}

std::uint16_t closed_port() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  // "localhost" may reach 127.0.0.1 or ::1: the port must be free on both.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Port 0 lets the system choose a free port, which `getsockname` then reads back. The socket
    // never listens, and stays bound while the IPv6 side is tried.
    SOCKET four = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(four, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int length = sizeof address;
    getsockname(four, reinterpret_cast<sockaddr*>(&address), &length);
    SOCKET six = socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in6 address6{};
    address6.sin6_family = AF_INET6;
    address6.sin6_addr = in6addr_loopback;
    address6.sin6_port = address.sin_port;
    // Only "address in use" counts as taken: if 50000 was chosen and ::1 already uses it, the next
    // attempt asks for another port. Any other failure, such as a machine without IPv6, means
    // nothing can answer there.
    const bool free_on_both = six == INVALID_SOCKET ||
                              bind(six, reinterpret_cast<sockaddr*>(&address6), sizeof address6) == 0 ||
                              WSAGetLastError() != WSAEADDRINUSE;
    if (six != INVALID_SOCKET) closesocket(six);
    closesocket(four);
    // Both sockets are closed by now, so the port is not reserved for the caller.
    if (free_on_both) return ntohs(address.sin_port);
  }
  throw std::runtime_error("no loopback port free on both addresses");
}

}  // namespace tv::test
