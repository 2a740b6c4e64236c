/*
 * Checks a target before use, renames a file with retries, and turns stage reports into Events.
 * The check looks at the entry's type and then its size. The rename loop asks file_step_may_retry
 * after each failure, sends its Events, and then either returns the text or sleeps and tries
 * again. Events are moved into the sink, so any text needed from one is made first.
 */
#include <thread>
#include <utility>

#include "config/connection_inspection.hpp"
#include "config/file_metadata_win32.hpp"
#include "config/file_step_rules.hpp"
#include "config/file_steps.hpp"
#include "config/test_seam.hpp"
#include "config_move/rename_sibling.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/operation_log.hpp"

namespace tv::config {

using diagnostics::file_failure_event;
using diagnostics::file_failure_message;
using diagnostics::new_event;

std::expected<void, std::string> check_config_target(const std::filesystem::path& path, const EventSink& sink) {
  auto metadata = metadata_of_entry(path);
  if (!metadata) {
    if (is_not_found(metadata.error())) return {};
    auto event = file_failure_event("检查文件属性", path, metadata.error(), 1);
    std::string text = file_failure_message(event);
    sink(std::move(event));
    return std::unexpected(std::move(text));
  }
  // The metadata describes the entry itself, so a link shows its reparse attribute here instead of
  // passing as its target.
  if (metadata->attributes & (attribute_reparse_point | attribute_directory)) {
    sink(new_event("检查文件类型", "failed", path));
    return std::unexpected(std::string(config_path_invalid_text));
  }
  // A file of exactly the maximum size still passes.
  if (metadata->size > config_file_max_bytes) {
    sink(new_event("检查文件大小", "failed", path));
    return std::unexpected(std::string(config_too_large_text));
  }
  return {};
}

std::expected<void, std::string> run_file_step(const std::filesystem::path& source,
                                               const std::filesystem::path& destination,
                                               std::optional<std::string_view> expected, std::string_view label,
                                               const EventSink& sink) {
  const std::string stage(label);
  sink(new_event(stage, "started", source));
  // The loop has no bound of its own: it ends because file_step_may_retry refuses once the
  // attempts are used up.
  for (std::uint32_t attempt = 1;; ++attempt) {
    std::expected<void, config_move::SiblingRenameError> renamed;
    if (auto injected = test_seam::reach("rename", source, attempt))
      renamed = std::unexpected(config_move::SiblingRenameError{injected->step, injected->error, injected->status});
    else
      renamed = config_move::rename_sibling(source, destination, expected);
    if (renamed) {
      sink(new_event(stage, "completed", source));
      return {};
    }
    const auto& failure = renamed.error();
    // Decided before the Events are built, since the summary's outcome depends on it.
    const bool retry = file_step_may_retry(attempt, failure.error, [&]() -> std::optional<bool> {
      auto metadata = metadata_following_links(source);
      if (!metadata) return std::nullopt;
      return (metadata->attributes & attribute_readonly) != 0;
    });

    // Each failed attempt gives two Events: this one names the rename's sub-step and any NTSTATUS,
    // and the summary below carries the plain label and supplies the user text.
    auto detailed = file_failure_event(stage + "/" + failure.step, source, failure.error, attempt);
    if (failure.status) detailed.error_kind = detailed_error_kind(failure.error, failure.status);
    sink(std::move(detailed));

    auto summary = file_failure_event(stage, source, failure.error, attempt);
    if (retry) summary.outcome = "retry";
    std::string text = file_failure_message(summary);
    sink(std::move(summary));

    if (!retry) return std::unexpected(std::move(text));
    // Blocks the calling thread; the five possible pauses add up to 1550 ms.
    std::this_thread::sleep_for(file_step_wait(attempt));
  }
}

void report_file_stage(const FileStageContext& context, std::string_view stage, std::string_view status,
                       std::uint32_t attempt, std::optional<std::int32_t> os_error) {
  auto event = new_event(stage, status, context.path);
  event.attempts = attempt;
  event.os_error = os_error;
  // Both a null pointer and an empty function drop the Event; calling an empty std::function would
  // throw.
  if (context.sink && *context.sink) (*context.sink)(std::move(event));
}

atomic::StageCallback file_stage_reporter(FileStageContext context) {
  // The callback owns its copy of the path but only points at the sink, so the sink must outlive
  // it.
  return [context = std::move(context)](std::string_view stage, std::string_view status, std::uint32_t attempt,
                                        std::optional<std::int32_t> code) {
    report_file_stage(context, stage, status, attempt, code);
  };
}

}  // namespace tv::config
