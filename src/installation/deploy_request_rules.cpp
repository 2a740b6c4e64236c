/*
 * Judges a deployment request by its digest, absolute path and extension, and builds the Store
 * installer's file name from the lowercased digest, so upper and lower case spellings give one
 * name.
 */
#include "installation/deploy_request_rules.hpp"

#include "diagnostics/windows_path.hpp"
#include "installation/worker_arguments.hpp"

namespace tv::installation {

std::string lowercase_digest(std::string_view digest) {
  std::string lower(digest);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

bool deploy_request_shape_valid(std::wstring_view path, std::string_view sha256, bool microsoft_store) {
  if (!is_hex_digits(std::wstring(sha256.begin(), sha256.end()), 64)) return false;
  if (!diagnostics::windows_path_is_absolute(path)) return false;
  const std::wstring name = diagnostics::final_name(path);
  const auto dot = name.rfind(L'.');
  // Tested before dot + 1 is used: npos + 1 wraps to 0, and a file named just "msix" would pass.
  if (name.empty() || dot == std::wstring::npos) return false;
  return name.substr(dot + 1) == (microsoft_store ? L"exe" : L"msix");
}

std::wstring store_installer_name(std::string_view sha256) {
  const std::string lower = lowercase_digest(sha256);
  return L"MicrosoftStoreInstaller-" + std::wstring(lower.begin(), lower.end()) + L".exe";
}

}  // namespace tv::installation
