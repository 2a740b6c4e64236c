// Random identifiers for the host build of the tests: the standard library's
// non-deterministic source stands in for the Windows generator.
#include <array>
#include <random>

#include "diagnostics/base64.hpp"
#include "diagnostics/random_id.hpp"

namespace tv::diagnostics {

std::optional<std::string> try_random_identifier() {
  std::random_device device;
  std::array<std::byte, 32> bytes{};
  for (auto& b : bytes) b = static_cast<std::byte>(device() & 0xFF);
  return base64url_encode(bytes);
}

std::string random_identifier() { return *try_random_identifier(); }

}  // namespace tv::diagnostics
