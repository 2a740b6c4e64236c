#pragma once
// One run of a download under test, recorded: its result, the log records of its
// operation as short lines (see operation_events.hpp) and every progress report it
// sent, each checked to be a "download" report with the text the test expects.
// Header-only; the test links the diagnostics library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "download/byte_progress.hpp"
#include "local_server.hpp"
#include "operation_events.hpp"

namespace tv::test {

using Events = std::vector<std::string>;

inline bool contains(const Events& events, const std::string& event) {
  return std::find(events.begin(), events.end(), event) != events.end();
}

template <class T>
struct DownloadRun {
  std::expected<T, std::string> result;
  Events events;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
};

// The error text of a failed run; "<succeeded>" otherwise, so that a comparison
// with the expected text shows what happened.
template <class T>
std::string failure(const DownloadRun<T>& run) {
  return run.result ? "<succeeded>" : run.result.error();
}

// Runs `work(progress)` in an operation scope of its own. Reports may come from
// another thread than the test's.
template <class Work>
auto record_download(std::string expected_message, Work&& work) {
  using Result = decltype(work(std::declval<const download::ByteProgress&>()));
  DownloadRun<typename Result::value_type> run;
  std::mutex mutex;
  const download::ByteProgress progress = [&](std::string_view phase, std::string_view message, std::uint64_t done,
                                              std::uint64_t total) {
    EXPECT_EQ(phase, "download");
    EXPECT_EQ(message, expected_message);
    std::lock_guard lock(mutex);
    run.progress.emplace_back(done, total);
  };
  auto [result, events] = logged([&] { return work(progress); });
  run.result = std::move(result);
  run.events = std::move(events);
  return run;
}

// One header of every request the server has received, in order; "-" where a
// request did not carry it.
inline std::vector<std::string> request_headers(const LocalServer& server, const char* name) {
  std::vector<std::string> out;
  for (const auto& request : server.requests()) out.push_back(request["headers"].value(name, "-"));
  return out;
}

}  // namespace tv::test
