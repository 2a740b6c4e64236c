#pragma once
// Which Windows user a process runs as, and whether it runs elevated, read from
// its access token.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace tv::diagnostics {

struct ProcessIdentity {
  std::string sid;  // "S-1-5-21-…"
  bool elevated = false;

  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// The current process without an id, else the process with that id.
[[nodiscard]] std::expected<ProcessIdentity, std::string> process_identity(
    std::optional<std::uint32_t> process_id = std::nullopt);

}  // namespace tv::diagnostics
