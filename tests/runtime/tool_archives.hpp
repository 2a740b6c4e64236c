#pragma once
// The component archives that make_tool_archives.py writes at build time, and the
// manifest entries that describe them.
#include <filesystem>
#include <string>

#include "download/manifest.hpp"
#include "test_paths.hpp"

namespace tv::runtime::test_tools {

inline std::filesystem::path tool_archive(const std::string& name) {
  return test::from_unix(std::string(TV_TOOL_ARCHIVES) + "/" + name);
}

// A component for this machine whose size is the archive's (the digest is not
// checked by the installation).
inline download::Component component_of(const std::string& id, const std::string& version, const std::string& archive) {
  download::Component component;
  component.id = id;
  component.version = version;
  component.platform = "windows";
  component.architecture = "x86_64";
  component.url = "https://localhost/" + archive;
  component.bytes = std::filesystem::file_size(tool_archive(archive));
  component.sha256 = std::string(64, '0');
  return component;
}

}  // namespace tv::runtime::test_tools
