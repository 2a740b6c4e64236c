#include "config/toml_nesting.hpp"

namespace tv::config {
namespace {

bool bare_key_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

class Scanner {
 public:
  Scanner(std::string_view text, std::size_t limit) : text_(text), limit_(limit) {}

  TomlNesting document() {
    if (starts_with("\xEF\xBB\xBF")) pos_ += 3;  // a byte order mark
    std::size_t table_depth = 0;  // the levels of the table the last header opened
    for (;;) {
      skip_blanks();
      if (at_end()) return TomlNesting::within;
      if (skip_newline() || skip_comment()) continue;
      if (peek() == '[') {
        ++pos_;
        const bool array_of_tables = peek() == '[';
        if (array_of_tables) ++pos_;
        std::size_t parts = 0;
        if (!key(parts)) return TomlNesting::malformed;
        table_depth = parts + (array_of_tables ? 1 : 0);
        if (table_depth > limit_) return TomlNesting::too_deep;
        if (!take(']') || (array_of_tables && !take(']'))) return TomlNesting::malformed;
      } else {
        std::size_t parts = 0;
        if (!key(parts)) return TomlNesting::malformed;
        if (table_depth + parts > limit_) return TomlNesting::too_deep;
        skip_blanks();
        if (!take('=')) return TomlNesting::malformed;
        if (const auto result = value(table_depth + parts); result != TomlNesting::within) return result;
      }
      skip_blanks();
      if (!at_end() && !skip_newline() && !skip_comment()) return TomlNesting::malformed;
    }
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
  bool starts_with(std::string_view s) const { return text_.substr(pos_).starts_with(s); }

  bool take(char c) {
    if (at_end() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  void skip_blanks() {
    while (!at_end() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }

  bool skip_newline() {
    if (peek() == '\n') return ++pos_, true;
    if (peek() == '\r' && peek(1) == '\n') return pos_ += 2, true;
    return false;
  }

  bool skip_comment() {
    if (peek() != '#') return false;
    while (!at_end() && text_[pos_] != '\n') ++pos_;
    return true;
  }

  // Blanks, line ends and comments, as allowed between the values of an array.
  void skip_space() {
    for (;;) {
      skip_blanks();
      if (!skip_newline() && !skip_comment()) return;
    }
  }

  // A string of any of the four kinds starting at the current quote.
  bool string(bool allow_multi_line) {
    const char quote = text_[pos_];
    const bool escapes = quote == '"';
    const std::string_view triple = escapes ? std::string_view("\"\"\"") : std::string_view("'''");
    if (starts_with(triple)) {
      if (!allow_multi_line) return false;
      pos_ += 3;
      while (!at_end()) {
        if (escapes && text_[pos_] == '\\') {
          pos_ += 2;
        } else if (starts_with(triple)) {
          pos_ += 3;
          // Up to two quotes right before the closing three belong to the string.
          for (int k = 0; k < 2 && peek() == quote; ++k) ++pos_;
          return true;
        } else {
          ++pos_;
        }
      }
      return false;
    }
    ++pos_;
    while (!at_end()) {
      const char c = text_[pos_];
      if (c == '\n') return false;
      if (escapes && c == '\\') {
        pos_ += 2;
        continue;
      }
      ++pos_;
      if (c == quote) return true;
    }
    return false;
  }

  // A key of one or more parts separated by dots; `parts` counts them.
  bool key(std::size_t& parts) {
    for (;;) {
      skip_blanks();
      if (peek() == '"' || peek() == '\'') {
        if (!string(/*allow_multi_line=*/false)) return false;
      } else if (bare_key_character(peek())) {
        while (bare_key_character(peek())) ++pos_;
      } else {
        return false;
      }
      ++parts;
      // Stop counting far past the limit; the caller reports the depth.
      if (parts > limit_) return true;
      skip_blanks();
      if (!take('.')) return true;
    }
  }

  // The value of a slot `depth` levels down.
  TomlNesting value(std::size_t depth) {
    skip_blanks();
    if (peek() == '"' || peek() == '\'') return string(/*allow_multi_line=*/true) ? TomlNesting::within : TomlNesting::malformed;
    if (take('[')) {
      if (depth + 1 > limit_) return TomlNesting::too_deep;
      for (;;) {
        skip_space();
        if (take(']')) return TomlNesting::within;
        if (const auto result = value(depth + 1); result != TomlNesting::within) return result;
        skip_space();
        if (take(']')) return TomlNesting::within;
        if (!take(',')) return TomlNesting::malformed;
      }
    }
    if (take('{')) {
      // Inline tables are one line in TOML 1.0; line ends are let through here,
      // the library judges them.
      skip_space();
      if (take('}')) return TomlNesting::within;
      for (;;) {
        std::size_t parts = 0;
        if (!key(parts)) return TomlNesting::malformed;
        if (depth + parts > limit_) return TomlNesting::too_deep;
        skip_blanks();
        if (!take('=')) return TomlNesting::malformed;
        if (const auto result = value(depth + parts); result != TomlNesting::within) return result;
        skip_space();
        if (take('}')) return TomlNesting::within;
        if (!take(',')) return TomlNesting::malformed;
        skip_space();
      }
    }
    // A number, a date and time, a boolean: up to what ends a value.
    const std::size_t start = pos_;
    while (!at_end()) {
      const char c = text_[pos_];
      if (c == ',' || c == ']' || c == '}' || c == '#' || c == '\n' || c == '\r' || c == '[' || c == '{' || c == '"' ||
          c == '\'' || c == '=')
        break;
      ++pos_;
    }
    return pos_ > start ? TomlNesting::within : TomlNesting::malformed;
  }

  std::string_view text_;
  std::size_t limit_;
  std::size_t pos_ = 0;
};

}  // namespace

TomlNesting toml_nesting(std::string_view text, std::size_t limit) { return Scanner(text, limit).document(); }

}  // namespace tv::config
