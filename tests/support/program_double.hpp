#pragma once
// Drives the program double that stands in for Windows PowerShell and icacls.exe
// in the test prefix. While an instance lives, child processes of the test find
// their scenario through TV_DOUBLE_DIR (set for the whole test process, so tests
// that use it run one at a time within their process, as GoogleTest does).
#include <nlohmann/json.hpp>

#include <vector>

#include "scratch_dir.hpp"

namespace tv::test {

class ProgramDouble {
 public:
  ProgramDouble();
  ~ProgramDouble();
  ProgramDouble(const ProgramDouble&) = delete;
  ProgramDouble& operator=(const ProgramDouble&) = delete;

  // Rules, first match answers. Each rule may hold: "program" ("powershell",
  // "icacls", or the name a copy runs under, such as "git" or "python3"),
  // "self_match" (text in the copy's full path), "match" (text in the decoded
  // script or the arguments), "max_uses",
  // "stdout", "stdout_template" (with {self_dir},
  // {self_parent}, {self_dir_json}, {self_parent_json}), "stdout_hex", "stdout_repeat" {"text","count"}, "stderr",
  // "flood_stdout_bytes", "hold_until" (path of a file whose appearance lets the
  // answer end), "sleep_ms", "touch" (path of a file to create), "litter_temp" (a
  // file and a folder left in %TEMP%), "read_file" {"path" (or "{self}"), "copy_to"}
  // (read as a program reads its own file: reading, sharing reading only; exit 87
  // when refused), "exit_code".
  void set_rules(const nlohmann::json& rules);

  // Every call recorded so far: "program", "self" (full path of the double that
  // ran), "own_folder" (names in the folder of "self"), "args", "script" (decoded), "cwd",
  // "stdin" (kind of handle), "env" (TESSARIN_*, PSModulePath, SystemRoot, WINDIR,
  // PATH, TEMP, TMP, and PYTHON*, NODE_*, npm_config_*, GIT_CONFIG*, VIRTUAL_ENV), "rule" (index of the rule that answered, -1 for none).
  [[nodiscard]] std::vector<nlohmann::json> calls() const;

  [[nodiscard]] const std::filesystem::path& folder() const { return dir_.path(); }

 private:
  ScratchDir dir_;
};

}  // namespace tv::test
