#pragma once
// Registration of the application's Runtime as managed state of the shell.
#include <memory>

#include "shell/application.hpp"
#include "shutdown/runtime.hpp"

namespace tv::installation {

// Registers `runtime` with the builder. Registering a second Runtime is a
// programming error: the process ends with an error report.
void manage_runtime_state(shell::Builder& builder, std::shared_ptr<shutdown::Runtime> runtime);

}  // namespace tv::installation
