// Random identifiers: 32 bytes from the system's preferred generator.
#include <windows.h>
#include <bcrypt.h>

#include <array>
#include <cstdlib>
#include <utility>

#include "diagnostics/base64.hpp"
#include "diagnostics/random_id.hpp"

namespace tv::diagnostics {

std::optional<std::string> try_random_identifier() {
  std::array<std::byte, 32> bytes{};
  const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(bytes.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) return std::nullopt;
  return base64url_encode(bytes);
}

std::string random_identifier() {
  // The system generator does not fail on supported Windows; there is no fallback.
  std::optional<std::string> identifier = try_random_identifier();
  if (!identifier) std::abort();
  return std::move(*identifier);
}

}  // namespace tv::diagnostics
