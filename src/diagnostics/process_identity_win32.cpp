// Process identity from the access token: the user's SID as text and the
// elevation flag.
#include <windows.h>
#include <sddl.h>

#include <vector>

#include "diagnostics/process_identity.hpp"
#include "diagnostics/text_encoding.hpp"
#include "diagnostics/win32_handle.hpp"

namespace tv::diagnostics {

using win32::UniqueHandle;

std::expected<ProcessIdentity, std::string> process_identity(std::optional<std::uint32_t> process_id) {
  UniqueHandle opened;
  HANDLE process = GetCurrentProcess();  // a pseudo handle: nothing to close
  if (process_id) {
    opened = UniqueHandle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *process_id));
    if (!opened) return std::unexpected("无法确认授权进程身份");
    // Borrowed: `opened` keeps ownership and must live until the token has been opened.
    process = opened.get();
  }

  HANDLE raw_token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw_token)) return std::unexpected("无法读取Windows权限身份");
  UniqueHandle token(raw_token);

  DWORD size = 0;
  // Called without a buffer just to learn the size. This call is expected to fail, so its result
  // is ignored and `size` is tested instead.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  // Eight-byte elements align the buffer for the pointer inside TOKEN_USER. The size is rounded
  // up: 44 bytes give (44 + 7) / 8 = 6 elements, or 48 bytes.
  std::vector<std::uint64_t> buffer((static_cast<std::size_t>(size) + 7) / 8, 0);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), static_cast<DWORD>(buffer.size() * 8), &size))
    return std::unexpected("无法读取Windows用户身份");
  // The SID pointer leads into `buffer`, which must stay unchanged until the SID has been
  // converted.
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());

  wchar_t* sid_text = nullptr;
  if (!ConvertSidToStringSidW(user->User.Sid, &sid_text)) return std::unexpected("无法确认Windows用户SID");
  ProcessIdentity identity;
  identity.sid = utf16_to_utf8_lossy(sid_text);
  // The system allocated this text with LocalAlloc; it is freed only after the UTF-8 copy is made.
  LocalFree(sid_text);

  TOKEN_ELEVATION elevation{};
  DWORD returned = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &returned))
    return std::unexpected("无法检查管理员权限");
  identity.elevated = elevation.TokenIsElevated != 0;
  return identity;
}

}  // namespace tv::diagnostics
