/*
 * Turns a file-scheme URL into a Windows path, or gives nothing. file_url_to_path splits the text
 * into host and segments while it is still percent-encoded, then decodes each piece by itself, so
 * an escaped separator cannot create an extra component. Decoded pieces are checked again before
 * they are joined with backslashes.
 */
#include "app/file_url.hpp"

#include <cctype>
#include <string>
#include <vector>

#include "config/unicode_text.hpp"
#include "diagnostics/text_encoding.hpp"

namespace tv::app {
namespace {

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One pass, no second decoding: "%2541" gives "%41", not "A". A "+" stays a plus sign.
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: "%4" has size 2, so 0 + 2 >= 2 refuses it, while "%41"
    // has size 3 and passes.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "%2F" this is 2 * 16 + 15 = 47, the code of "/".
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The "<=" keeps the empty piece after a final slash: "a/" gives "a" and "", and an empty path
  // gives one empty piece. The caller relies on this to refuse trailing slashes.
  while (start <= path.size()) {
    const std::size_t end = path.find('/', start);
    parts.push_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// A host that can only be read as the name of a server: dot-separated labels,
// none of them empty (so no "." or ".." alone, nor a leading or trailing dot), of
// ASCII letters, digits, "-" and "_", or characters beyond ASCII that are not
// white space. Anything else, once decoded, could make the path a device
// ("\\.\"), a verbatim path ("\\?\"), or climb and separate ("..", "\\", "/").
bool plain_server_name(std::string_view host) {
  if (host.empty() || !config::free_of_control_characters(host)) return false;
  bool label_empty = true;
  for (std::size_t i = 0; i < host.size();) {
    const unsigned char c = static_cast<unsigned char>(host[i]);
    if (c == '.') {
      if (label_empty) return false;
      label_empty = true;
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // This branch has no step of its own, so the loop relies on decode_utf8 moving i past the
      // character.
      const std::optional<char32_t> wide = diagnostics::decode_utf8(host, i);
      if (!wide || config::is_white_space(*wide)) return false;
    } else {
      if (!std::isalnum(c) && c != '-' && c != '_') return false;
      ++i;
    }
    label_empty = false;
  }
  return !label_empty;
}

bool drive_segment(std::string_view segment) {
  return segment.size() == 2 && std::isalpha(static_cast<unsigned char>(segment[0])) && segment[1] == ':';
}

}  // namespace

std::optional<std::filesystem::path> file_url_to_path(std::string_view url) {
  constexpr std::string_view scheme = "file://";
  if (url.size() < scheme.size() || !equal_ascii_nocase(url.substr(0, scheme.size()), scheme)) return std::nullopt;
  std::string_view rest = url.substr(scheme.size());
  // Tested before decoding, so these characters are refused as URL syntax, while an escaped "%23"
  // can still become "#" in a file name.
  if (rest.find_first_of("?#\\") != std::string_view::npos) return std::nullopt;
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, slash);
  const std::vector<std::string_view> segments = split_segments(rest.substr(slash + 1));

  std::string native;
  std::size_t first = 0;
  if (host.empty() || equal_ascii_nocase(host, "localhost")) {
    // The drive is compared undecoded, so "C%3A" is refused.
    if (segments.empty() || !drive_segment(segments[0])) return std::nullopt;
    native = std::string(segments[0]);
    first = 1;
  } else {
    auto decoded_host = percent_decoded(host);
    if (!decoded_host || !plain_server_name(*decoded_host)) return std::nullopt;
    native = "\\\\" + *decoded_host;
  }
  if (first >= segments.size()) return std::nullopt;
  for (std::size_t i = first; i < segments.size(); ++i) {
    auto segment = percent_decoded(segments[i]);
    if (!segment || segment->empty() || *segment == "." || *segment == "..") return std::nullopt;
    // Catches "%2F" and "%5C", which became separators after the split.
    if (segment->find_first_of("/\\") != std::string::npos) return std::nullopt;
    native += "\\" + *segment;
  }
  if (!config::free_of_control_characters(native)) return std::nullopt;
  // The u8string makes path read the bytes as UTF-8 instead of the system's narrow code page.
  return std::filesystem::path(std::u8string(native.begin(), native.end()));
}

}  // namespace tv::app
