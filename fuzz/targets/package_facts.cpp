// The package signature script's facts and the dotted versions inside them: a
// parsed version prints back to the same numbers.
#include <string>

#include "support.hpp"
#include "windows_app/offline_package.hpp"

using tv::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = tv::fuzz::text(data, size);
  const auto facts = tv::windows_app::parse_package_facts(input);
  const std::string version = facts ? facts->version : std::string(input);
  const auto parts = tv::windows_app::parse_dotted_version(version);
  if (!parts) return 0;
  std::string printed;
  for (std::size_t i = 0; i < parts->size(); ++i) printed += (i ? "." : "") + std::to_string((*parts)[i]);
  const auto again = tv::windows_app::parse_dotted_version(printed);
  check(again && *again == *parts, "a version's numbers print back the same");
  if (tv::windows_app::meets_version_floor(*parts)) check(parts->size() == 4, "only four-part versions pass the floor");
  return 0;
}
