#include "installation/user_access.hpp"

#include <aclapi.h>

#include "diagnostics/win32_handle.hpp"
#include "installation/installation_settings.hpp"

namespace tv::installation {
namespace {

using diagnostics::win32::last_error;
using diagnostics::win32::UniqueHandle;

// The token whose rights count: the unelevated half of a split token when this
// process runs elevated through consent, else this process's own token.
std::expected<UniqueHandle, diagnostics::IoError> requesting_user_token() {
  HANDLE own = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &own)) return std::unexpected(last_error());
  UniqueHandle own_token(own);
  TOKEN_ELEVATION_TYPE type{};
  DWORD size = 0;
  if (GetTokenInformation(own, TokenElevationType, &type, sizeof(type), &size) && type == TokenElevationTypeFull) {
    TOKEN_LINKED_TOKEN linked{};
    if (!GetTokenInformation(own, TokenLinkedToken, &linked, sizeof(linked), &size)) return std::unexpected(last_error());
    return UniqueHandle(linked.LinkedToken);
  }
  HANDLE duplicate = nullptr;
  if (!DuplicateToken(own, SecurityIdentification, &duplicate)) return std::unexpected(last_error());
  return UniqueHandle(duplicate);
}

}  // namespace

std::expected<bool, diagnostics::IoError> user_has_access(HANDLE directory, const std::wstring& path, DWORD rights) {
  if (auto decided = user_access_override(path)) return *decided;
  auto token = requesting_user_token();
  if (!token) return std::unexpected(token.error());
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD read = GetSecurityInfo(directory, SE_FILE_OBJECT,
                                     OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, nullptr, nullptr, &descriptor);
  if (read != ERROR_SUCCESS) return std::unexpected(diagnostics::os_error(static_cast<std::int32_t>(read)));
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  DWORD desired = rights;
  MapGenericMask(&desired, &mapping);
  PRIVILEGE_SET privileges{};
  DWORD privileges_size = sizeof(privileges);
  DWORD granted = 0;
  BOOL status = FALSE;
  const BOOL checked =
      AccessCheck(descriptor, token->get(), desired, &mapping, &privileges, &privileges_size, &granted, &status);
  const auto error = last_error();
  LocalFree(descriptor);
  if (!checked) return std::unexpected(error);
  return status == TRUE;
}

}  // namespace tv::installation
