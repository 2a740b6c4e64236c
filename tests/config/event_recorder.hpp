#pragma once
// An EventSink for the tests: keeps every Event in order, can act when a chosen
// Event arrives, and shows the sequence in a compact form.
#include <functional>
#include <string>
#include <vector>

#include "config/event_sink.hpp"

namespace tv::test {

struct EventRecorder {
  std::vector<diagnostics::Event> events;
  // Called with each Event after it was kept.
  std::function<void(const diagnostics::Event&)> on_event;

  [[nodiscard]] config::EventSink sink() {
    return [this](diagnostics::Event event) {
      events.push_back(std::move(event));
      if (on_event) on_event(events.back());
    };
  }

  // "stage|outcome|label" per Event ("-" without a label).
  [[nodiscard]] std::vector<std::string> summary() const {
    std::vector<std::string> lines;
    for (const auto& event : events) lines.push_back(event.stage + "|" + event.outcome + "|" + event.target.value_or("-"));
    return lines;
  }
};

}  // namespace tv::test
