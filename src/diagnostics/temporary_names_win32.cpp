#include <windows.h>
#include <bcrypt.h>

#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "diagnostics/temporary_names.hpp"

namespace tv::diagnostics::win32 {

std::filesystem::path temporary_folder() {
  using GetTempPath2Fn = DWORD(WINAPI*)(DWORD, LPWSTR);
  static const auto get_temp_path2 = reinterpret_cast<GetTempPath2Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length = get_temp_path2 ? get_temp_path2(MAX_PATH + 2, buffer) : GetTempPathW(MAX_PATH + 2, buffer);
  if (length == 0 || length > MAX_PATH + 1) return {};
  return std::filesystem::path(std::wstring(buffer, length));
}

std::optional<std::wstring> random_letters(std::size_t count) {
  static constexpr wchar_t alphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::wstring text;
  while (text.size() < count) {
    std::array<unsigned char, 16> bytes{};
    if (BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0)
      return std::nullopt;
    // 248 = 4 * 62: bytes above it are passed over so that every letter is as likely.
    for (const unsigned char byte : bytes)
      if (byte < 248 && text.size() < count) text.push_back(alphabet[byte % 62]);
  }
  return text;
}

std::optional<std::wstring> random_hex(std::size_t byte_count) {
  std::vector<unsigned char> bytes(byte_count);
  if (BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0)
    return std::nullopt;
  static constexpr wchar_t digits[] = L"0123456789abcdef";
  std::wstring text;
  for (const unsigned char byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 15]);
  }
  return text;
}

RandomDirectory::~RandomDirectory() {
  if (path_.empty()) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    std::error_code failed;
    std::filesystem::remove_all(std::filesystem::path(path_), failed);
    if (!failed || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

bool RandomDirectory::create(const std::filesystem::path& folder, std::wstring_view prefix) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const auto letters = random_letters(6);
    if (!letters) return false;
    const std::filesystem::path candidate = folder / (std::wstring(prefix) + *letters);
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = candidate.native();
      return true;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

}  // namespace tv::diagnostics::win32
