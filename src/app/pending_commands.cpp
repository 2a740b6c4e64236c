// The commands whose work lies in parts that are not in this version (environment
// preparation, offline package import, connection save). Each is dispatched and framed: it checks its window,
// takes the operation gate and answers with the unavailable text.
#include "app/gated_body.hpp"

namespace tv::app {

CommandResult companion_prepare_environment(const CallingWindow& window, shutdown::Runtime& runtime) {
  return unavailable_gated_work(window, runtime, "companion_prepare_environment");
}

CommandResult companion_import_installer(const CallingWindow& window, const shell::AppHandle&,
                                         shutdown::Runtime& runtime) {
  return unavailable_gated_work(window, runtime, "companion_import_installer");
}

CommandResult companion_connect_manual(const CallingWindow& window, shutdown::Runtime& runtime, const std::string&,
                                       const std::string&, const std::string&) {
  return unavailable_gated_work(window, runtime, "companion_connect_manual");
}

}  // namespace tv::app
