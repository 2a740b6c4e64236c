// The test build's download addresses, Store installer digest, resource manifest and
// file dialog, linked into the test build of the program in place of the product's.
// Read from the environment:
//   TV_TEST_MAKER_SITE=<host>:<port>          the maker's web site (else a host that does not exist)
//   TV_TEST_MIRROR_URL=<url>                  the mirror's address of the latest package
//   TV_TEST_STORE_INSTALLER_SHA256=<hex>      the pinned Store installer digest (else none pinned)
//   TV_TEST_BUILT_IN_MANIFEST=<file>          the built-in signed manifest copy (else the test
//                                             build's own); the key is always the test key
//   TV_TEST_FILE_DIALOG_ANSWER=<file>         read at each dialog: "cancel", or the path of the
//                                             file chosen; without the file the dialog cannot
//                                             be shown and the completion is dropped
#include <windows.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "diagnostics/text_encoding.hpp"
#include "download/download_endpoints.hpp"
#include "download/manifest_constants.hpp"
#include "download/store_installer_pin.hpp"
#include "shell/file_dialog_win32.hpp"
#include "test_manifest_fixture.hpp"

namespace {

std::optional<std::wstring> setting(const wchar_t* name) {
  wchar_t value[4096];
  const DWORD length = GetEnvironmentVariableW(name, value, 4096);
  if (length == 0 || length >= 4096) return std::nullopt;
  return std::wstring(value, length);
}

std::string setting_utf8(const wchar_t* name, std::string_view fallback) {
  const auto value = setting(name);
  return value ? tv::diagnostics::utf16_to_utf8_lossy(*value) : std::string(fallback);
}

std::optional<std::string> file_text(const std::wstring& path) {
  std::ifstream file(std::filesystem::path(path), std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct Site {
  std::string host = "site.invalid";
  std::uint16_t port = 443;
};

const Site& site() {
  static const Site value = [] {
    Site read;
    const std::string text = setting_utf8(L"TV_TEST_MAKER_SITE", "");
    if (const auto colon = text.rfind(':'); colon != std::string::npos) {
      read.host = text.substr(0, colon);
      read.port = static_cast<std::uint16_t>(std::stoul(text.substr(colon + 1)));
    }
    return read;
  }();
  return value;
}

// Answers at once on the calling thread, from the answer file as it is now.
class AnswerFileDialog final : public tv::shell::FileDialogFacility {
 public:
  void pick_file(tv::shell::FileDialogRequest, tv::shell::FileDialogCompletion completion) override {
    const auto answer_file = setting(L"TV_TEST_FILE_DIALOG_ANSWER");
    const auto answer = answer_file ? file_text(*answer_file) : std::nullopt;
    if (!answer || !completion) return;
    if (*answer == "cancel") {
      completion(tv::shell::DialogCancelled{});
      return;
    }
    completion(std::filesystem::path(tv::diagnostics::utf8_to_utf16_lossy(*answer)));
  }
};

}  // namespace

namespace tv::download {

std::string_view maker_site_host() { return site().host; }
std::uint16_t maker_site_port() { return site().port; }
std::string_view codex_mirror_url() {
  static const std::string url = setting_utf8(L"TV_TEST_MIRROR_URL", "https://mirror.invalid/latest/win");
  return url;
}

std::optional<std::string> pinned_store_installer_digest() {
  static const std::optional<std::string> digest = [] {
    const auto value = setting(L"TV_TEST_STORE_INSTALLER_SHA256");
    return value ? std::optional(diagnostics::utf16_to_utf8_lossy(*value)) : std::nullopt;
  }();
  return digest;
}

std::string_view manifest_public_key_text() { return tv::test::fixture::manifest_key_text; }
std::string_view built_in_manifest_copy() {
  static const std::string copy = [] {
    const auto path = setting(L"TV_TEST_BUILT_IN_MANIFEST");
    const auto text = path ? file_text(*path) : std::nullopt;
    return text ? *text
                : std::string(tv::test::fixture::manifest_copy, sizeof tv::test::fixture::manifest_copy);
  }();
  return copy;
}

}  // namespace tv::download

namespace tv::shell {
std::shared_ptr<FileDialogFacility> make_native_file_dialog() { return std::make_shared<AnswerFileDialog>(); }
}  // namespace tv::shell
