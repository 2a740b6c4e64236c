#pragma once
// Windows PowerShell and other system programs, run without a window, with their
// output captured in temporary files, a time limit and an output cap.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tv::diagnostics {

struct ProcessOutput {
  std::string stdout_text;
  std::string stderr_text;
  bool success = false;  // exit code 0
};

// A prepared command line: program, arguments, working directory and environment.
struct SystemCommand {
  std::filesystem::path program;
  std::vector<std::wstring> arguments;
  std::optional<std::filesystem::path> working_directory;
  // Variables set or replaced in the child's copy of this process's environment.
  std::vector<std::pair<std::wstring, std::wstring>> environment;

  // Adds a script input; scripts read their inputs only from TESSARIN_ variables.
  void set_environment(std::wstring name, std::wstring value);
};

[[nodiscard]] SystemCommand powershell_command(std::wstring_view script);

[[nodiscard]] std::expected<ProcessOutput, std::string> system_process(const SystemCommand& command,
                                                                       std::chrono::seconds time_limit);

}  // namespace tv::diagnostics
