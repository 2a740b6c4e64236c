#pragma once
// A small reader of absolute URLs, enough to judge a download address: scheme,
// user information, host, port, path, query and fragment. Stricter than a browser:
// no white space or control character anywhere, and no backslash in place of a
// slash.
#include <optional>
#include <string>
#include <string_view>

namespace tv::download {

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string username;
  std::optional<std::string> password;  // none when absent or empty
  std::string host;                     // empty for a scheme without authority
  std::optional<std::uint16_t> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

[[nodiscard]] std::optional<ParsedUrl> parse_absolute_url(std::string_view text);

}  // namespace tv::download
