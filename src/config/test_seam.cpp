/*
 * Keeps one process-wide hook, which set_hook replaces and reach consults; while it is empty,
 * reach injects nothing.
 */
#include "config/test_seam.hpp"

#include <utility>

namespace tv::config::test_seam {
namespace {

// Built on first use, so no initialisation order matters.
Hook& current_hook() {
  static Hook hook;
  return hook;
}

}  // namespace

void set_hook(Hook hook) { current_hook() = std::move(hook); }

std::optional<InjectedFailure> reach(std::string_view point, const std::filesystem::path& path, std::uint32_t attempt) {
  const Hook& hook = current_hook();
  return hook ? hook(point, path, attempt) : std::nullopt;
}

}  // namespace tv::config::test_seam
