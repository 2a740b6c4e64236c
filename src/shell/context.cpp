/*
 * Parses a three-part version by cutting the text at its first two dots and reading each piece as
 * a strict decimal.
 */
#include "shell/context.hpp"

#include <charconv>

namespace tv::shell {
namespace {

std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  // from_chars reports overflow as an error but stops quietly at the first non-digit, hence the
  // check of end below.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  const auto first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto major = decimal(text.substr(0, first));
  const auto minor = decimal(text.substr(first + 1, second - first - 1));
  const auto patch = decimal(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  return SemanticVersion{*major, *minor, *patch};
}

}  // namespace tv::shell
