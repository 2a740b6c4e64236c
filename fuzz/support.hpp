#pragma once
// Helpers for the fuzz targets: a property check that stops the run with a
// message, and views of libFuzzer's input.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tv::fuzz {

// A broken property is a finding: report it and abort, so libFuzzer keeps the input.
inline void check(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property broken: %s\n", property);
  std::abort();
}

[[nodiscard]] inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits the input at its first NUL byte: two independent texts from one input.
struct TwoTexts {
  std::string_view first;
  std::string_view second;
};
[[nodiscard]] inline TwoTexts split_at_nul(std::string_view input) {
  const auto nul = input.find('\0');
  if (nul == std::string_view::npos) return {input, {}};
  return {input.substr(0, nul), input.substr(nul + 1)};
}

// Splits the input at every NUL byte into exactly `count` texts (missing ones empty;
// the last keeps any further NUL bytes).
template <std::size_t count>
[[nodiscard]] std::array<std::string_view, count> split(std::string_view input) {
  std::array<std::string_view, count> parts{};
  for (std::size_t k = 0; k + 1 < count; ++k) {
    const auto two = split_at_nul(input);
    parts[k] = two.first;
    input = two.second;
  }
  parts[count - 1] = input;
  return parts;
}

// Bytes read as UTF-16 code units, little-endian, into a wide text (wchar_t holds
// one unit per element here as on Windows); an odd last byte is dropped.
[[nodiscard]] inline std::wstring wide(std::string_view bytes) {
  std::wstring text;
  for (std::size_t k = 0; k + 1 < bytes.size(); k += 2)
    text += static_cast<wchar_t>(static_cast<unsigned char>(bytes[k]) | (static_cast<unsigned char>(bytes[k + 1]) << 8));
  return text;
}

}  // namespace tv::fuzz
