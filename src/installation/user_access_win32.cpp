/*
 * Answers what the requesting user, not the elevated process acting for them, may do with an open
 * file or folder. Both public functions get a mask of granted rights from user_granted, which
 * takes an override's decision if there is one and otherwise runs AccessCheck with the user's
 * token against the object's own descriptor. One then compares the mask with the requested rights,
 * the other hands the masks of file and folder to may_replace_file. A query that fails comes back
 * as an error, apart from a plain refusal.
 */
#include "installation/user_access.hpp"

#include <aclapi.h>

#include "diagnostics/win32_handle.hpp"
#include "installation/installation_settings.hpp"
#include "installation/user_access_rules.hpp"

namespace tv::installation {
namespace {

using diagnostics::win32::last_error;
using diagnostics::win32::UniqueHandle;

// Owner, group, access list and mandatory label: without the label the check would
// not apply the object's integrity level.
constexpr SECURITY_INFORMATION checked_information = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                                     DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION;

// The token whose rights count: the unelevated half of a split token when this
// process runs elevated through consent, else this process's own token.
std::expected<UniqueHandle, diagnostics::IoError> requesting_user_token() {
  HANDLE own = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &own)) return std::unexpected(last_error());
  UniqueHandle own_token(own);
  TOKEN_ELEVATION_TYPE type{};
  DWORD size = 0;
  // If the elevation type cannot be read, this is not an error: the process's own token is used.
  if (GetTokenInformation(own, TokenElevationType, &type, sizeof(type), &size) && type == TokenElevationTypeFull) {
    TOKEN_LINKED_TOKEN linked{};
    if (!GetTokenInformation(own, TokenLinkedToken, &linked, sizeof(linked), &size)) return std::unexpected(last_error());
    return UniqueHandle(linked.LinkedToken);
  }
  HANDLE duplicate = nullptr;
  // AccessCheck accepts only impersonation tokens and a process token is a primary one, hence the
  // duplicate; identification level is enough for a check.
  if (!DuplicateToken(own, SecurityIdentification, &duplicate)) return std::unexpected(last_error());
  return UniqueHandle(duplicate);
}

// The rights the user's token is granted on the object (as many as its descriptor allows).
std::expected<DWORD, diagnostics::IoError> user_granted(HANDLE object, const std::wstring& path) {
  // An override stands for the whole answer, every file right or none, and neither token nor
  // descriptor is read.
  if (auto decided = user_access_override(path, checked_information)) return *decided ? FILE_ALL_ACCESS : 0;
  auto token = requesting_user_token();
  if (!token) return std::unexpected(token.error());
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD read =
      GetSecurityInfo(object, SE_FILE_OBJECT, checked_information, nullptr, nullptr, nullptr, nullptr, &descriptor);
  // GetSecurityInfo returns its error code instead of setting the thread's last error.
  if (read != ERROR_SUCCESS) return std::unexpected(diagnostics::os_error(static_cast<std::int32_t>(read)));
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  PRIVILEGE_SET privileges{};
  DWORD privileges_size = sizeof(privileges);
  DWORD granted = 0;
  BOOL status = FALSE;
  const BOOL checked = AccessCheck(descriptor, token->get(), MAXIMUM_ALLOWED, &mapping, &privileges, &privileges_size,
                                   &granted, &status);
  // Read before LocalFree, which may change the thread's last error.
  const auto error = last_error();
  LocalFree(descriptor);
  if (!checked) return std::unexpected(error);
  // A check that ran but granted nothing is an answer of zero rights, not an error.
  return status == TRUE ? granted : 0;
}

}  // namespace

std::expected<bool, diagnostics::IoError> user_has_access(HANDLE object, const std::wstring& path, DWORD rights) {
  auto granted = user_granted(object, path);
  if (!granted) return std::unexpected(granted.error());
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  // Granted masks hold specific rights only, so a generic bit such as GENERIC_READ would never
  // match unless mapped first.
  MapGenericMask(&rights, &mapping);
  // Every requested bit must be there: granted 0x1 against rights 0x3 gives false.
  return (*granted & rights) == rights;
}

std::expected<bool, diagnostics::IoError> user_may_replace(HANDLE folder, const std::wstring& folder_path, HANDLE file,
                                                           const std::wstring& file_path) {
  // The masks are passed on untranslated, so the build stops if these constants differ from
  // Windows's bits.
  static_assert(right_write_data == FILE_WRITE_DATA && right_delete_child == FILE_DELETE_CHILD &&
                right_delete == DELETE);
  auto on_file = user_granted(file, file_path);
  if (!on_file) return std::unexpected(on_file.error());
  auto on_folder = user_granted(folder, folder_path);
  if (!on_folder) return std::unexpected(on_folder.error());
  return may_replace_file(*on_file, *on_folder);
}

}  // namespace tv::installation
