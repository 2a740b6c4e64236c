#pragma once
// Failure injection for the tests of the connection save. It exists only in the
// test build of this library (TV_CONFIG_TEST_SEAM); in the product every point is
// an inline no-op.
//
// Points: "rename" (before each rename attempt of a file step; path = source),
// "atomic_write" (before a staged file is written; path = the staged file),
// "flush" (before a staged file is reopened and flushed), "pin" (after the Codex
// home was created and checked, before it is pinned; path = the home). An injected
// failure takes the place of the real call's result.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostics/io_error.hpp"

namespace tv::config::test_seam {

struct InjectedFailure {
  std::string step;  // rename sub-step, or atomic_write stage
  diagnostics::IoError error;
  std::optional<std::int32_t> status;  // NTSTATUS of a failed rename call
};

#ifdef TV_CONFIG_TEST_SEAM
using Hook = std::function<std::optional<InjectedFailure>(std::string_view point, const std::filesystem::path& path,
                                                          std::uint32_t attempt)>;
void set_hook(Hook hook);
[[nodiscard]] std::optional<InjectedFailure> reach(std::string_view point, const std::filesystem::path& path,
                                                   std::uint32_t attempt);
#else
[[nodiscard]] inline std::optional<InjectedFailure> reach(std::string_view, const std::filesystem::path&, std::uint32_t) {
  return std::nullopt;
}
#endif

}  // namespace tv::config::test_seam
