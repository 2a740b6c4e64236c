#pragma once
// The callback through which the connection file steps hand each Event to their
// caller, synchronously and in the order the Events arise. It cannot refuse an
// Event or fail a step.
#include <functional>

#include "diagnostics/event.hpp"

namespace tv::config {

using EventSink = std::function<void(diagnostics::Event)>;

}  // namespace tv::config
