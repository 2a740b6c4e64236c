#pragma once
// The pure rules of tool probes: what a tool's version text must look like, the
// Python marker script and the reading of its answer, and the environment changes
// of the hermetic runner.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tv::runtime {

// Limits of one probe run.
inline constexpr std::size_t tool_output_limit = 64 * 1024;

// Whether the `--version` answer is one the tool gives (ids outside the four: no).
[[nodiscard]] bool version_text_accepted(std::string_view id, std::string_view version_text);

// The script that a candidate Python runs (isolated, without bytecode files) to
// show that it has `venv` and a way to get pip.
[[nodiscard]] std::string_view python_marker_script();

struct PythonMarker {
  bool venv = false;
  std::optional<bool> ensurepip;  // none when the answer holds no boolean there
  bool pip = false;
  std::optional<std::string> scripts;  // none when not a string
  std::optional<std::vector<std::string>> origins;  // none when not an array of strings
};

// The marker script's answer: one JSON value with the right marker; none otherwise.
[[nodiscard]] std::optional<PythonMarker> read_python_marker(std::string_view output);

// npm's package.json names the package "npm".
[[nodiscard]] bool is_npm_package_json(std::string_view bytes);

// The npm version answer: non-empty, beginning with an ASCII digit.
[[nodiscard]] bool npm_version_accepted(std::string_view output);

// The variables the hermetic runner removes, and those it sets (values that name
// files in the run's temporary directory are completed by the runner).
[[nodiscard]] const std::vector<std::wstring_view>& hermetic_removed_variables();
[[nodiscard]] std::vector<std::pair<std::wstring, std::wstring>> hermetic_set_variables(std::wstring_view temporary_directory);

}  // namespace tv::runtime
