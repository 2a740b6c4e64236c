#pragma once
// A test program's exit code, left where tools/wine-run can read it.
//
// Wineserver ends the unix process of a finished Windows program with SIGKILL when
// it has not left within half a second of closing its connection to the server, as
// happens on a busy machine; the exit status that the caller then sees is 137,
// whatever the program returned. So a program run by `wine-run --captured` writes
// its exit code into the file named by TV_EXIT_CODE_FILE just before it returns,
// and the wrapper judges a program killed after that by the code it wrote.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace tv::test {

// Takes the record's file name out of the environment, so that programs this one
// starts never write into it.
inline std::optional<std::string> take_exit_code_record() {
  const char* value = std::getenv("TV_EXIT_CODE_FILE");
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::string file = value;
#ifdef _WIN32
  _putenv("TV_EXIT_CODE_FILE=");
#else
  unsetenv("TV_EXIT_CODE_FILE");
#endif
  return file;
}

inline void write_exit_code_record(const std::optional<std::string>& file, int code) {
  if (!file) return;
  if (std::FILE* out = std::fopen(file->c_str(), "wb")) {
    std::fprintf(out, "%d\n", code);
    std::fclose(out);
  }
}

}  // namespace tv::test
