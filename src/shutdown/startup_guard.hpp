#pragma once
// Managed state that keeps the single-instance lock: the open, locked handle of
// assistant.lock. Managed state lives as long as the process, so the lock is held
// until the process ends.
#include "diagnostics/version_coordination.hpp"

namespace tv::shutdown {

struct StartupGuard {
  diagnostics::InstanceLock assistant_lock;
};

}  // namespace tv::shutdown
