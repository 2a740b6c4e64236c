#pragma once
// Runs work in an operation scope of its own and reads back the log records of that
// operation as short lines: "stage outcome [http_status] [completed/total]
// [error_kind]". Header-only; the test links the diagnostics library.
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/log.hpp"
#include "diagnostics/operation_scope.hpp"
#include "scratch_dir.hpp"

namespace tv::test {

// The data directory of this test process, its log context set up once.
inline const std::filesystem::path& logged_data_directory() {
  static ScratchDir directory("tv-log-data");
  static const bool initialised = (diagnostics::init_log_context(directory.path()), true);
  (void)initialised;
  return directory.path();
}

inline std::vector<std::string> operation_events(const std::string& operation_id) {
  const auto path = logged_data_directory() / "logs" / "operations.jsonl";
  std::vector<std::string> events;
  if (!std::filesystem::exists(path)) return events;
  std::istringstream lines(read_file(path));
  for (std::string line; std::getline(lines, line);) {
    const auto record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_discarded() || record.value("operation_id", "") != operation_id) continue;
    std::string event = record["stage"].get<std::string>() + " " + record["outcome"].get<std::string>();
    if (record.contains("http_status")) event += " " + std::to_string(record["http_status"].get<int>());
    if (record.contains("completed"))
      event += " " + std::to_string(record["completed"].get<std::uint64_t>()) + "/" +
               std::to_string(record["total"].get<std::uint64_t>());
    if (record.contains("error_kind")) event += " " + record["error_kind"].get<std::string>();
    events.push_back(event);
  }
  return events;
}

// Polls a state (never a fixed time) until it holds; false after a generous limit.
template <class State>
bool wait_until(State&& state, std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!state()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The result of `work` and the records it logged.
template <class Work>
auto logged(Work&& work) {
  logged_data_directory();
  std::string operation_id;
  auto result = diagnostics::with_operation_scope("test_operation", [&] {
    operation_id = diagnostics::current_operation_scope()->operation_id;
    return work();
  });
  return std::make_pair(std::move(result), operation_events(operation_id));
}

}  // namespace tv::test
