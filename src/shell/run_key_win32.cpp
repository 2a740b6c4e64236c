// The loopback host's per-run key from the operating system's generator.
#include <windows.h>
#include <bcrypt.h>

#include <array>

#include "shell/loopback_host.hpp"
#include "shell/loopback_rules.hpp"

namespace tv::shell {

std::expected<std::string, std::string> make_run_key() {
  std::array<unsigned char, 32> bytes{};
  const NTSTATUS status =
      BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // Leaving here on failure keeps the zero-filled buffer from being encoded as a key.
  if (status < 0) return std::unexpected(std::string("the operating system's random generator failed"));
  std::string key = loopback::encode_base64url(bytes);
  // Unlike a plain memset, this wipe may not be optimised away; the encoded copy lives on in the
  // returned string.
  SecureZeroMemory(bytes.data(), bytes.size());
  return key;
}

}  // namespace tv::shell
