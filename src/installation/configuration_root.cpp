#include "installation/configuration_root.hpp"

#include "diagnostics/windows_path.hpp"

namespace tv::installation {

using diagnostics::PathComponentKind;
using diagnostics::PathPrefixKind;

std::expected<void, std::string> check_configuration_root(std::wstring_view root) {
  const auto path = diagnostics::split_windows_path(root);
  if (!path.is_absolute() || path.components.empty() || path.components.back().kind != PathComponentKind::name)
    return std::unexpected(std::string(root_not_absolute_text));
  const bool drive = path.prefix_kind == PathPrefixKind::disk || path.prefix_kind == PathPrefixKind::verbatim_disk;
  if (!drive || !path.has_root) return std::unexpected(std::string(root_unsupported_component_text));
  for (const auto& component : path.components)
    if (component.kind != PathComponentKind::name || component.text.find(L':') != std::wstring::npos)
      return std::unexpected(std::string(root_unsupported_component_text));
  return {};
}

}  // namespace tv::installation
