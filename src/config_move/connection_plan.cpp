// The three paths of each file a connection save writes, all in the Codex home.
#include <utility>

#include "config_move/rename_sibling.hpp"

namespace tv::config_move {
namespace {

// The char8_t text tells std::filesystem that the bytes are UTF-8; plain char would be read in the
// native narrow encoding, which on Windows is a code page.
std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

}  // namespace

// Only computes paths and touches no file. The files come by value so that their contents can be
// moved into the entries, which cannot be copied.
std::vector<ConnectionPlanEntry> plan_connection_files(const std::filesystem::path& home, std::string_view token,
                                                       std::vector<PlannedFile> files) {
  std::vector<ConnectionPlanEntry> plan;
  plan.reserve(files.size());
  for (auto& [name, contents] : files) {
    ConnectionPlanEntry entry;
    entry.target = home / utf8_path(name);
    entry.backup = home / utf8_path(name + ".bak-" + std::string(token));
    entry.temp = home / utf8_path(name + ".tmp." + std::string(token));
    entry.contents = std::move(contents);
    plan.push_back(std::move(entry));
  }
  return plan;
}

}  // namespace tv::config_move
