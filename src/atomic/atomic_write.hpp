#pragma once
// Replaces a file's contents so that readers see the old file or the whole new one:
// a temporary beside the target, flushed, then swapped in by Windows.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "diagnostics/io_error.hpp"

namespace tv::atomic {

// (stage, status, attempt, optional Windows error code); reports only.
using StageCallback =
    std::function<void(std::string_view stage, std::string_view status, std::uint32_t attempt, std::optional<std::int32_t> code)>;

struct AtomicWriteError {
  struct InvalidTarget {
    std::string message;  // "无效的路径" or "无效的文件名"
  };
  struct FailedStage {
    std::filesystem::path path;
    std::string stage;
    diagnostics::IoError error;
    std::uint32_t attempts = 1;
  };
  std::variant<InvalidTarget, FailedStage> detail;
};

// "{stage}失败：{path}（{error}；尝试 {n} 次）", or the invalid-target message.
[[nodiscard]] std::string atomic_write_error_text(const AtomicWriteError& error);

// With `private_acl` the temporary first gets a protected access list for SYSTEM and
// the current user only, and the swap is a write-through rename.
[[nodiscard]] std::expected<void, AtomicWriteError> atomic_write(const std::filesystem::path& target, std::string_view bytes,
                                                                 bool private_acl, const StageCallback& callback);

}  // namespace tv::atomic
