#pragma once
// The rules a Codex home must meet before the elevated save touches it: an absolute
// path on a local drive that ends in a name, made of plain names only, each one a
// name that Windows reads as written (no device name such as CON, no trailing dot
// or blank, none of the characters Windows refuses in a name). Every level of the
// chain is judged here, before any of them is created.
#include <expected>
#include <string>
#include <string_view>

namespace tv::installation {

inline constexpr std::string_view root_not_absolute_text = "官方配置目录必须为本机绝对目录";
inline constexpr std::string_view root_unsupported_component_text = "官方配置目录包含不支持的路径组件";

[[nodiscard]] std::expected<void, std::string> check_configuration_root(std::wstring_view root);

}  // namespace tv::installation
