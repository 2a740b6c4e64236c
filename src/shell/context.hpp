#pragma once
// The application configuration that the shell is given at start: identity, the
// windows to create, the page's content security policy, icons and the embedded
// page assets. Fixed before the event loop runs; the shell only reads it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/assets.hpp"

namespace tv::shell {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// "MAJOR.MINOR.PATCH" with plain decimal numbers (no leading zeros), nothing else.
[[nodiscard]] std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageInfo {
  std::string product_name;
  SemanticVersion version;
  std::string authors;
  std::string description;
};

// Sizes in logical pixels. Flags keep the shell's defaults unless set.
struct WindowConfig {
  std::string label;
  std::string page;  // path on the application's origin, e.g. "companion.html"
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool centered = false;
  bool visible = true;
  bool focused = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool file_drop = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool https_scheme = false;  // the application's origin uses http
};

// Raw RGBA, rows from the top.
struct WindowIcon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ApplicationContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  std::vector<std::string> bundle_icons;
  WindowIcon default_window_icon;
  EmbeddedAssets assets;
};

}  // namespace tv::shell
