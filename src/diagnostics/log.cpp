// The process-wide log context and the logging calls. Nothing here fails its
// caller: a record that cannot be written only leaves the last write failure.
#include "diagnostics/log.hpp"

#include <atomic>
#include <chrono>
#include <mutex>

#include "diagnostics/current_process.hpp"
#include "diagnostics/failure_classification.hpp"
#include "diagnostics/log_file.hpp"
#include "diagnostics/log_texts.hpp"
#include "diagnostics/paths.hpp"
#include "diagnostics/progress_thinning.hpp"
#include "diagnostics/random_id.hpp"
#include "diagnostics/record_stamping.hpp"

namespace tv::diagnostics {
namespace {

// One instance serves the whole process. It is filled in before other threads can see it; after
// that only last_write_failure and progress change, each under its own lock.
struct LogContext {
  // Fixed once created; read without locking.
  std::filesystem::path data_directory;
  std::string session_id;
  std::optional<std::filesystem::path> log_directory;
  std::chrono::steady_clock::time_point start;

  std::mutex failure_lock;
  std::optional<std::string> last_write_failure;

  // Separate from failure_lock, so deciding on a progress record never waits for someone reading
  // or storing a write failure.
  std::mutex progress_lock;
  ProgressThinning progress;

  LogLevels levels = LogLevels::create_missing;
};

// Null until init_log_context publishes a complete context. The acquire loads below pair with its
// release store, so a thread that sees the pointer also sees the fields behind it.
std::atomic<LogContext*> context{nullptr};
std::once_flag context_once;

// Keeps just the latest failure. A later successful append does not clear it, so the text means
// that a write failed at some time, not that logging fails now.
void remember_failure(LogContext& ctx, std::string text) {
  std::lock_guard guard(ctx.failure_lock);
  ctx.last_write_failure = std::move(text);
}

}  // namespace

void init_log_context(const std::filesystem::path& data_directory, LogLevels levels) {
  try {
    // An exception thrown inside leaves the flag unset and the context unpublished, so a later
    // call tries again.
    std::call_once(context_once, [&] {
      // Lives until the process ends.
      auto* created = new LogContext;
      created->levels = levels;
      auto logs = levels == LogLevels::existing_only ? existing_managed_directory(data_directory, L"logs")
                                                     : resolve_managed_directory(data_directory, L"logs");
      // The context is published even without a log directory: emit_event then drops each record
      // before appending, and this text stays as the last write failure.
      if (logs) created->log_directory = std::move(*logs);
      else created->last_write_failure = "log_directory_unavailable";
      created->data_directory = data_directory;
      created->session_id = random_identifier();
      created->start = std::chrono::steady_clock::now();
      // Must stay the last step: a field set after this store could be read by another thread
      // while it is being written.
      context.store(created, std::memory_order_release);
    });
  } catch (const std::exception&) {
    // Without a context every logging call does nothing.
  }
}

std::expected<std::filesystem::path, std::string> log_directory_below(const std::filesystem::path& data_directory) {
  const LogContext* ctx = context.load(std::memory_order_acquire);
  if (ctx && ctx->levels == LogLevels::existing_only) return existing_managed_directory(data_directory, L"logs");
  return resolve_managed_directory(data_directory, L"logs");
}

std::optional<LogContextFacts> log_context_facts() {
  LogContext* ctx = context.load(std::memory_order_acquire);
  if (!ctx) return std::nullopt;
  // The first three members need no lock because they no longer change; the failure text is filled
  // in below, under its lock.
  LogContextFacts facts{ctx->data_directory, ctx->session_id, ctx->log_directory, std::nullopt};
  std::lock_guard guard(ctx->failure_lock);
  facts.last_write_failure = ctx->last_write_failure;
  return facts;
}

Event new_event(std::string_view stage, std::string_view outcome) {
  Event record;
  record.version = std::string(product_version);
  record.process_id = current_process_id();
  record.stage = std::string(stage);
  record.outcome = std::string(outcome);
  return record;
}

Event new_event(std::string_view stage, std::string_view outcome, const std::filesystem::path& path) {
  Event record = new_event(stage, outcome);
  record.target = target_label(path);
  record.file = collect_file_facts(path);
  return record;
}

// Takes the record by value, because the session, scope and times are stamped into it at the
// moment of writing rather than when it was built.
void emit_event(Event record) {
  LogContext* ctx = context.load(std::memory_order_acquire);
  if (!ctx) return;
  try {
    stamp_process_record(record, ctx->session_id, current_operation_scope(), ctx->start, std::chrono::system_clock::now(),
                         std::chrono::steady_clock::now());
    if (!ctx->log_directory) return;
    // Runs on the calling thread and may wait for the other process's lock: 20 refused tries with
    // a 10 ms pause after each take at least 200 ms before the append gives up.
    auto appended = append_event(*ctx->log_directory, record);
    if (!appended) remember_failure(*ctx, process_write_failure_text(appended.error()));
  } catch (const std::exception&) {
    // The record is lost; logging never fails its caller.
  }
}

void log_stage(std::string_view stage, std::string_view outcome) {
  try {
    // The record is built inside the try as well, since new_event copies strings and can throw
    // before emit_event is entered.
    emit_event(new_event(stage, outcome));
  } catch (const std::exception&) {
  }
}

void log_failure(std::string_view stage, std::string_view failure_text) {
  try {
    Event record = new_event(stage, "failed");
    record.error_kind = std::string(failure_error_kind(failure_text));
    record.os_error = system_error_code_in(failure_text);
    emit_event(std::move(record));
  } catch (const std::exception&) {
  }
}

void log_io_failure(std::string_view stage, const IoError& error) {
  try {
    Event record = new_event(stage, "failed");
    record.os_error = error.os_code;
    record.error_kind = std::string(io_error_kind_name(error.kind));
    emit_event(std::move(record));
  } catch (const std::exception&) {
  }
}

void log_progress(std::string_view stage, std::uint64_t completed, std::uint64_t total) {
  LogContext* ctx = context.load(std::memory_order_acquire);
  if (!ctx) return;
  try {
    const auto scope = current_operation_scope();
    // Outside any operation the session id stands in as the key for thinning. This is a reference,
    // so scope has to live as long as it is used.
    const std::string& operation_id = scope ? scope->operation_id : ctx->session_id;
    {
      // The thinning state is shared by all threads. The lock ends before the record is built and
      // appended, so a slow write does not hold up other progress calls; records admitted by
      // different threads may therefore be written in another order.
      std::lock_guard guard(ctx->progress_lock);
      if (!ctx->progress.admit(operation_id, stage, std::chrono::steady_clock::now(), completed, total)) return;
    }
    Event record = new_event(stage, "progress");
    record.completed = completed;
    record.total = total;
    emit_event(std::move(record));
  } catch (const std::exception&) {
  }
}

void log_process_exit(std::string_view stage, std::optional<std::int32_t> exit_code, bool success) {
  try {
    // The outcome follows the caller's verdict, not the code: exit code 3 with success true is
    // logged as completed with 3.
    Event record = new_event(stage, success ? "completed" : "failed");
    record.exit_code = exit_code;
    emit_event(std::move(record));
  } catch (const std::exception&) {
  }
}

void log_http_response(std::string_view stage, std::uint16_t status) {
  try {
    // The status is recorded without being judged: 200 and 404 both get the outcome response.
    Event record = new_event(stage, "response");
    record.http_status = status;
    emit_event(std::move(record));
  } catch (const std::exception&) {
  }
}

}  // namespace tv::diagnostics
