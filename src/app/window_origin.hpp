#pragma once
// The window-origin guard of every command: a call is accepted only from the
// window `main` while its webview shows the application's own page.
//
// The page is accepted in the two forms in which the shell serves it: a URL in the
// shell's own scheme for embedded content (any host), or a URL on the origin that
// the running host serves the page from, compared by scheme, host and port. The
// host's origin is pinned once the host has started (`PageOrigin`), so a page of
// any other local server or port is refused.
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/application.hpp"

namespace tv::app {

inline constexpr std::string_view foreign_window_text = "此操作只能在助手主窗口进行";
inline constexpr std::string_view unknown_origin_text = "无法确认窗口来源";

// An origin as a URL parser normalises it: scheme and host in lower case, no port
// when it is the scheme's default one.
struct ServedOrigin {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  friend bool operator==(const ServedOrigin&, const ServedOrigin&) = default;
};

// The origin of a URL; none when the URL has no host or does not parse. Fails
// closed: white space, control or non-ASCII characters, percent signs in the host,
// or a bad port give none.
[[nodiscard]] std::optional<ServedOrigin> url_origin(std::string_view url);
// The scheme of a URL in lower case; none when it does not parse.
[[nodiscard]] std::optional<std::string> url_scheme(std::string_view url);

// Managed state: the origin the host serves the page from. Start-up pins it once
// the host has started; until then every call is refused as of unknown origin.
class PageOrigin {
 public:
  void pin(ServedOrigin origin);
  [[nodiscard]] std::optional<ServedOrigin> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<ServedOrigin> origin_;
};

// The calling window as the command frame hands it to a body: the window and the
// URL its webview showed when the call was sent (none when it could not be read).
struct CallingWindow {
  shell::Window window;
  std::optional<std::string> url;
};

// The rule itself: the URL must be readable and the host's origin known
// (`unknown_origin_text` otherwise); the page must be in one of the two forms and
// the label exactly "main" (`foreign_window_text` otherwise).
[[nodiscard]] std::expected<void, std::string> window_origin_rule(std::string_view label,
                                                                  const std::optional<std::string>& url,
                                                                  const std::optional<ServedOrigin>& served);

// The guard every command body begins with.
[[nodiscard]] std::expected<void, std::string> check_window_origin(const CallingWindow& window);

}  // namespace tv::app
