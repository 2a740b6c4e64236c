#pragma once
// Where a download's progress goes: the application passes its `emit_progress` for
// the window (phase, message, bytes completed, bytes total), so that the downloads
// do not depend on the command layer.
#include <cstdint>
#include <functional>
#include <string_view>

namespace tv::download {

using ByteProgress =
    std::function<void(std::string_view phase, std::string_view message, std::uint64_t completed, std::uint64_t total)>;

// Sends one report; a sink that fails or is missing never stops the download.
inline void send_progress(const ByteProgress& progress, std::string_view phase, std::string_view message,
                          std::uint64_t completed, std::uint64_t total) noexcept {
  if (!progress) return;
  try {
    progress(phase, message, completed, total);
  } catch (...) {
  }
}

}  // namespace tv::download
