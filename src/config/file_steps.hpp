#pragma once
// The three steps through which a connection save touches the Codex home's files.
// Each hands its Events to the caller's sink and returns success or one user text;
// none of them logs or undoes anything itself.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "atomic/atomic_write.hpp"
#include "config/event_sink.hpp"

namespace tv::config {

// Before a path is locked, written or moved: absent is fine; a link, reparse point,
// directory or a file above 32 MiB is refused with one Event.
[[nodiscard]] std::expected<void, std::string> check_config_target(const std::filesystem::path& path,
                                                                   const EventSink& sink);

// Renames `source` to the sibling `destination` (never replacing it), only when the
// source holds exactly `expected` if given; up to six attempts on sharing, lock and
// access violations. `label` names the step in Events and in the text.
[[nodiscard]] std::expected<void, std::string> run_file_step(const std::filesystem::path& source,
                                                             const std::filesystem::path& destination,
                                                             std::optional<std::string_view> expected,
                                                             std::string_view label, const EventSink& sink);

// The context of report_file_stage: the file being staged and the sink.
struct FileStageContext {
  std::filesystem::path path;
  const EventSink* sink = nullptr;
};

// Turns one stage report of atomic_write into an Event for the sink, unchanged.
void report_file_stage(const FileStageContext& context, std::string_view stage, std::string_view status,
                       std::uint32_t attempt, std::optional<std::int32_t> os_error);

// report_file_stage bound to its context, as atomic_write's callback.
[[nodiscard]] atomic::StageCallback file_stage_reporter(FileStageContext context);

}  // namespace tv::config
