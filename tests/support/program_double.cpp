/*
 * Talks to the double through files in a scratch folder: rules go out in scenario.json and calls
 * come back from calls.jsonl, one JSON value a line. Child processes inherit the variable that
 * names the folder.
 */
#include "program_double.hpp"

#include <windows.h>

#include <fstream>
#include <string>

namespace tv::test {

ProgramDouble::ProgramDouble() : dir_("tv-double") {
  SetEnvironmentVariableW(L"TV_DOUBLE_DIR", dir_.path().wstring().c_str());
  set_rules(nlohmann::json::array());
}

ProgramDouble::~ProgramDouble() { SetEnvironmentVariableW(L"TV_DOUBLE_DIR", nullptr); }

void ProgramDouble::set_rules(const nlohmann::json& rules) {
  write_file(dir_ / "scenario.json", nlohmann::json{{"rules", rules}}.dump());
}

std::vector<nlohmann::json> ProgramDouble::calls() const {
  std::vector<nlohmann::json> out;
  std::ifstream file(dir_ / "calls.jsonl");
  std::string line;
  while (std::getline(file, line)) out.push_back(nlohmann::json::parse(line));
  return out;
}

}  // namespace tv::test
