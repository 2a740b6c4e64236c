// Prepares the test Wine prefix before any test runs:
//  - installs the program double as Windows PowerShell and icacls.exe, and tells
//    Wine to load those names from disk rather than its own built-in stubs;
//  - adds the test certificate authority to the current user's Root store, so that
//    the local HTTPS test server is trusted inside this prefix only.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "exit_code_record.hpp"

namespace {

std::wstring own_directory() {
  wchar_t path[MAX_PATH * 4];
  std::wstring self(path, GetModuleFileNameW(nullptr, path, MAX_PATH * 4));
  return self.substr(0, self.find_last_of(L"\\/"));
}

std::wstring system_directory() {
  wchar_t path[MAX_PATH];
  return {path, GetSystemDirectoryW(path, MAX_PATH)};
}

bool install(const std::wstring& source, const std::wstring& target) {
  if (!CopyFileW(source.c_str(), target.c_str(), FALSE)) {
    std::fwprintf(stderr, L"cannot install %ls: %lu\n", target.c_str(), GetLastError());
    return false;
  }
  return true;
}

bool prefer_native(const wchar_t* program) {
  HKEY key{};
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\DllOverrides", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) return false;
  const wchar_t value[] = L"native";
  bool ok = RegSetValueExW(key, program, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

bool trust(const wchar_t* der_path) {
  std::ifstream file(der_path, std::ios::binary);
  std::vector<char> der((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (der.empty()) {
    std::fwprintf(stderr, L"cannot read %ls\n", der_path);
    return false;
  }
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (!store) return false;
  bool ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                             static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(store, 0);
  if (!ok) std::fwprintf(stderr, L"cannot trust the test CA: %lu\n", GetLastError());
  return ok;
}

int run(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fwprintf(stderr, L"usage: prefix_setup CA.der\n");
    return 2;
  }
  const std::wstring double_exe = own_directory() + L"\\program_double.exe";
  const std::wstring system = system_directory();
  bool ok = install(double_exe, system + L"\\WindowsPowerShell\\v1.0\\powershell.exe") &&
            install(double_exe, system + L"\\icacls.exe") &&
            prefer_native(L"powershell.exe") && prefer_native(L"icacls.exe") && trust(argv[1]);
  return ok ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const auto record = tv::test::take_exit_code_record();
  const int code = run(argc, argv);
  tv::test::write_exit_code_record(record, code);
  return code;
}
