#pragma once
// Tool programs for the managed-tool tests: copies of the program double placed
// where a real tool's files would lie, answering from the test's scenario.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/text_encoding.hpp"
#include "scratch_dir.hpp"
#include "test_paths.hpp"

namespace tv::runtime::test_tools {

namespace fs = std::filesystem;

inline std::string utf8(const fs::path& path) { return diagnostics::utf16_to_utf8_lossy(path.native()); }

// A copy of the program double under the tool's file name.
inline void install_program(const fs::path& at) {
  fs::create_directories(at.parent_path());
  fs::copy_file(test::from_unix(test::build_dir() + "/bin/program_double.exe"), at, fs::copy_options::overwrite_existing);
}

// Git as installed: cmd\git.exe, its exec-path folder, mingw64\bin and usr\bin.
inline void install_git(const fs::path& root) {
  install_program(root / "cmd" / "git.exe");
  fs::create_directories(root / "mingw64" / "libexec" / "git-core");
  fs::create_directories(root / "mingw64" / "bin");
  fs::create_directories(root / "usr" / "bin");
}

// Node.js with npm beside it.
inline void install_node(const fs::path& root) {
  install_program(root / "node.exe");
  fs::create_directories(root / "node_modules" / "npm" / "bin");
  test::write_file(root / "node_modules" / "npm" / "bin" / "npm-cli.js", "// npm");
  test::write_file(root / "node_modules" / "npm" / "package.json", R"({"name":"npm","version":"10.2.0"})");
  test::write_file(root / "npm.cmd", "@echo off");
}

// The marker script's answer of a Python installed at `root`.
inline std::string python_marker(const fs::path& root, bool venv = true, bool pip = true) {
  return nlohmann::json{{"marker", "tessarin-runtime-v1"},
                        {"venv", venv},
                        {"ensurepip", false},
                        {"pip", pip},
                        {"scripts", utf8(root / "Scripts")},
                        {"origins", {utf8(root / "Lib" / "venv" / "__init__.py")}}}
      .dump();
}

inline void install_python(const fs::path& root, const char* name = "python.exe") {
  install_program(root / name);
  fs::create_directories(root / "Lib" / "venv");
  test::write_file(root / "Lib" / "venv" / "__init__.py", "");
}

// Rules of a working tool, for one copy (`self_match`: text of its path).
inline nlohmann::json working_rules(const std::string& program, const std::string& self_match, const fs::path& root) {
  using nlohmann::json;
  json rules = json::array();
  const auto rule = [&](json body) {
    body["program"] = program;
    body["self_match"] = self_match;
    rules.push_back(std::move(body));
  };
  if (program == "git") {
    rule({{"match", "--exec-path"}, {"stdout", utf8(root / "mingw64" / "libexec" / "git-core") + "\n"}});
    rule({{"match", "--version"}, {"stdout", "git version 2.45.1.windows.1\n"}});
  } else if (program == "node") {
    rule({{"match", "npm-cli.js"}, {"stdout", "10.2.0\n"}});
    rule({{"match", "--version"}, {"stdout", "v20.11.0\n"}});
  } else if (program == "python" || program == "python3") {
    rule({{"match", "tessarin-runtime-v1"}, {"stdout", python_marker(root) + "\r\n"}});
    rule({{"match", "pip"}, {"stdout", "pip 24.0 from x\n"}});
    rule({{"match", "--version"}, {"stdout", "Python 3.12.1\n"}});
  } else if (program == "rg") {
    rule({{"match", "--version"}, {"stdout", "ripgrep 14.1.0\n"}});
  }
  return rules;
}

// Working copies of tools (of "git", "node", "python", "rg"), each in
// `folder` / (`prefix` + id): the rules that make them answer as working tools, and
// the PATH that reaches them, one entry a tool (Git through its cmd folder).
struct WorkingTools {
  nlohmann::json rules = nlohmann::json::array();
  std::wstring path;
};

inline WorkingTools install_working_tools(const fs::path& folder, const std::string& prefix,
                                          const std::vector<std::string>& ids = {"git", "node", "python", "rg"}) {
  WorkingTools tools;
  for (const std::string& id : ids) {
    const fs::path root = folder / (prefix + id);
    if (id == "git") install_git(root);
    if (id == "node") install_node(root);
    if (id == "python") install_python(root);
    if (id == "rg") install_program(root / "rg.exe");
    for (const auto& rule : working_rules(id, "\\" + prefix + id + "\\", root)) tools.rules.push_back(rule);
    tools.path += (id == "git" ? root / "cmd" : root).native() + L";";
  }
  return tools;
}

// Rules of tools unpacked from the test archives, wherever they were installed:
// answers that name the copy's own place.
inline nlohmann::json installed_tool_rules() {
  using nlohmann::json;
  const std::string marker =
      R"({"marker":"tessarin-runtime-v1","venv":true,"ensurepip":false,"pip":true,)"
      R"("scripts":"{self_dir_json}\\Scripts","origins":["{self_dir_json}\\Lib\\venv\\__init__.py"]})";
  return json::array({
      {{"program", "git"}, {"match", "--exec-path"}, {"stdout_template", "{self_parent}\\mingw64\\libexec\\git-core"}},
      {{"program", "git"}, {"match", "--version"}, {"stdout", "git version 2.45.1.windows.1"}},
      {{"program", "node"}, {"match", "npm-cli.js"}, {"stdout", "10.2.0"}},
      {{"program", "node"}, {"match", "--version"}, {"stdout", "v20.11.0"}},
      {{"program", "python"}, {"match", "tessarin-runtime-v1"}, {"stdout_template", marker}},
      {{"program", "python"}, {"match", "pip"}, {"stdout", "pip 24.0"}},
      {{"program", "python"}, {"match", "--version"}, {"stdout", "Python 3.12.1"}},
      {{"program", "rg"}, {"match", "--version"}, {"stdout", "ripgrep 14.1.0"}},
  });
}

}  // namespace tv::runtime::test_tools
