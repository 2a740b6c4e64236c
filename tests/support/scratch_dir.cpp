/*
 * Creates uniquely named folders for tests and removes them again, and reads and writes whole
 * files. Both constructors end in the one that takes a parent, which builds the name and creates
 * the folder; the destructor makes the content writable before it deletes it.
 */
#include "scratch_dir.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include "diagnostics/log_file.hpp"
#else
#include <unistd.h>
#endif

namespace tv::test {
namespace {

std::string unique_suffix() {
  static std::atomic<unsigned> counter{0};
  std::random_device device;
#ifdef _WIN32
  auto pid = static_cast<unsigned long>(GetCurrentProcessId());
#else
  auto pid = static_cast<unsigned long>(getpid());
#endif
  // In a suffix such as 4321-0-98765 the process id separates tests running at once, the counter
  // separates folders of one process, and the random number covers a process id used again while
  // an old folder remains.
  return std::to_string(pid) + "-" + std::to_string(counter++) + "-" + std::to_string(device());
}

}  // namespace

ScratchDir::ScratchDir(const std::string& prefix) : ScratchDir(std::filesystem::temp_directory_path(), prefix) {}

ScratchDir::ScratchDir(const std::filesystem::path& parent, const std::string& prefix)
    : path_(parent / (prefix + "-" + unique_suffix())) {
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
#ifdef _WIN32
  // The operation log keeps its directory open between appends; it may be in here.
  tv::diagnostics::release_log_files();
#endif
  // Errors are collected here and dropped, because a destructor must not throw; a folder already
  // gone just ends the loop at once.
  std::error_code ignored;
  // Clear read-only flags that a test may have set, then remove everything.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write, std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
  // Binary mode keeps CRLF and Ctrl+Z bytes as they are on Windows.
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw std::runtime_error("cannot write " + path.string());
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tv::test
