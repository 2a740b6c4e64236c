/*
 * Reduces a path to a UTF-8 key and compares two paths by their keys. The wide text becomes UTF-8,
 * separators and prefix are made uniform, and each code point outside ASCII is then looked up in a
 * sorted lower-case table and encoded again. The disk is not consulted, so two spellings of one
 * file, such as a short name and its long name, give different keys.
 */
#include <algorithm>

#include "diagnostics/text_encoding.hpp"
#include "windows_app/lowercase_table.hpp"
#include "windows_app/official_package.hpp"

namespace tv::windows_app {
namespace {

// The range picks the sequence length, and each following byte carries six bits. U+00E9 takes two
// bytes: 0xC0 | 3 gives 0xC3 and 0x80 | 0x29 gives 0xA9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string unicode_lowercase(std::string_view utf8) {
  const LowercaseMapping* begin = lowercase_mappings;
  const LowercaseMapping* end = lowercase_mappings + lowercase_mapping_count;
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    // The decoder moves pos past the code point it returns; the loop header has no step of its
    // own.
    const auto c = diagnostics::decode_utf8(utf8, pos);
    if (!c) {  // not reached for text from utf16_to_utf8_lossy; kept byte for byte
      out.push_back(utf8[pos++]);
      continue;
    }
    if (*c < 0x80) {
      out.push_back(*c >= 'A' && *c <= 'Z' ? static_cast<char>(*c - 'A' + 'a') : static_cast<char>(*c));
      continue;
    }
    // The binary search needs the table in ascending code point order. It gives the first entry
    // not below the character, which may belong to a larger one, hence the equality test that
    // follows.
    const auto found = std::lower_bound(begin, end, *c, [](const LowercaseMapping& m, char32_t v) { return m.code_point < v; });
    if (found == end || found->code_point != *c) {
      append_utf8(out, *c);
      continue;
    }
    // One character can become several: the full Unicode mapping of U+0130 is "i" followed by
    // U+0307. Zero marks an unused slot, so the result can be longer than the input.
    for (char32_t lower : found->lower)
      if (lower != 0) append_utf8(out, lower);
  }
  return out;
}

// Slashes are turned first so that a prefix written as "//?/" is recognised too:
// "//?/C:/Apps/A.EXE" becomes "\\?\C:\Apps\A.EXE", loses four characters and ends as
// "c:\apps\a.exe". Replacing single bytes is sound because '/' does not occur inside a multi-byte
// UTF-8 sequence.
std::string normalize_app_path(std::wstring_view path) {
  std::string text = diagnostics::utf16_to_utf8_lossy(path);
  std::replace(text.begin(), text.end(), '/', '\\');
  if (text.starts_with("\\\\?\\")) text.erase(0, 4);
  return unicode_lowercase(text);
}

std::string normalize_app_path(const std::filesystem::path& path) {
  return normalize_app_path(std::wstring_view(path.wstring()));
}

bool same_app_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return normalize_app_path(a) == normalize_app_path(b);
}

}  // namespace tv::windows_app
