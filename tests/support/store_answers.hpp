/*
 * Builds the JSON that the Store inspection script would print and the rule with which the double
 * serves it. A test dumps store_answer, changed as needed, and passes the text to inspection_rule.
 */
#pragma once
// Answers of the Store inspection script for the PowerShell double.
#include <nlohmann/json.hpp>

#include <string>

namespace tv::test {

// An absent service keeps its name but loses its start mode, even one passed in: ("BITS", "Auto",
// false) gives empty start_mode and status.
inline nlohmann::ordered_json store_service(const char* name, const char* start_mode = "Manual", bool present = true) {
  return {{"name", name}, {"present", present}, {"start_mode", present ? start_mode : ""}, {"status", present ? "Running" : ""}};
}

// A registered Store with its five services, or none registered.
inline nlohmann::ordered_json store_answer(bool registered) {
  // The flag changes only registered, family and status; the services are present either way.
  return {{"edition", "Professional"},
          {"build", "22631"},
          {"blocked_by_policy", false},
          {"registered", registered},
          {"family", registered ? "Microsoft.WindowsStore_8wekyb3d8bbwe" : ""},
          {"status", registered ? "Ok" : ""},
          {"services",
           {store_service("AppXSvc"), store_service("ClipSVC"), store_service("InstallService"), store_service("wuauserv"),
            store_service("BITS", "Auto")}}};
}

inline nlohmann::json inspection_rule(const std::string& stdout_text, int exit_code = 0, const std::string& stderr_text = "") {
  return {{"program", "powershell"}, {"match", "STORE_INSPECT"}, {"stdout", stdout_text}, {"stderr", stderr_text}, {"exit_code", exit_code}};
}

}  // namespace tv::test
