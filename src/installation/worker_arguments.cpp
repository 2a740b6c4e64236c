/*
 * Turns the worker's command line into WorkerArguments, or into the text of the first check that
 * fails, and writes bytes as hexadecimal text. parse_worker_arguments checks the count first,
 * since it then reads entries by index, and leaves the digits and the process id to the two
 * functions before it. Nothing is filled in until the checks have passed.
 */
#include "installation/worker_arguments.hpp"

#include "diagnostics/text_encoding.hpp"

namespace tv::installation {

bool is_hex_digits(std::wstring_view text, std::size_t count) {
  if (text.size() != count) return false;
  for (const wchar_t c : text)
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'))) return false;
  return true;
}

std::expected<std::uint32_t, std::string> parse_parent_process_id(std::wstring_view text) {
  // A single sign is dropped: "+12" gives 12, while "++12" fails at the second plus and "+" alone
  // is empty.
  if (text.starts_with(L'+')) text.remove_prefix(1);
  if (text.empty()) return std::unexpected(std::string(parent_invalid_text));
  std::uint64_t value = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::unexpected(std::string(parent_invalid_text));
    value = value * 10 + static_cast<std::uint64_t>(c - L'0');
    // Checked after each digit, so the next multiplication by ten cannot overflow 64 bits;
    // 4294967296 fails at its last digit.
    if (value > 0xFFFFFFFFull) return std::unexpected(std::string(parent_invalid_text));
  }
  return static_cast<std::uint32_t>(value);
}

std::expected<WorkerArguments, std::string> parse_worker_arguments(const std::vector<std::wstring>& arguments) {
  const auto invalid = std::unexpected(std::string(arguments_invalid_text));
  if (arguments.size() != 6) return invalid;
  const std::wstring& pipe = arguments[2];
  // The exact size comes first, so nothing can follow the 64 digits.
  if (pipe.size() != pipe_name_prefix.size() + 64 || !pipe.starts_with(pipe_name_prefix) ||
      !is_hex_digits(std::wstring_view(pipe).substr(pipe_name_prefix.size()), 64))
    return invalid;
  if (!is_hex_digits(arguments[3], 64)) return invalid;
  auto parent = parse_parent_process_id(arguments[4]);
  if (!parent) return std::unexpected(parent.error());
  WorkerArguments parsed;
  parsed.pipe_name = pipe;
  parsed.nonce = diagnostics::utf16_to_utf8_lossy(std::wstring_view(arguments[3]));  // ASCII digits
  parsed.parent_process_id = *parent;
  // Only compared byte for byte with the identities read from the tokens.
  parsed.sid = diagnostics::utf16_to_utf8_lossy(std::wstring_view(arguments[5]));
  return parsed;
}

void hex_lower(const unsigned char* bytes, std::size_t count, std::string& out) {
  static constexpr char digits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < count; ++i) {
    // High half first: 0xAF becomes "af".
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
}

}  // namespace tv::installation
