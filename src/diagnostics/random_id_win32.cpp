// Random identifiers: 32 bytes from the system's preferred generator.
#include <windows.h>
#include <bcrypt.h>

#include <array>
#include <cstdlib>

#include "diagnostics/base64.hpp"
#include "diagnostics/random_id.hpp"

namespace tv::diagnostics {

std::string random_identifier() {
  std::array<std::byte, 32> bytes{};
  const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(bytes.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // The system generator does not fail on supported Windows; an identifier made of
  // anything else would not be random, so there is no fallback.
  if (status < 0) std::abort();
  return base64url_encode(bytes);
}

}  // namespace tv::diagnostics
