// A file dialog's answer given as a URL: local file URLs become their paths, all
// else is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/file_url.hpp"

namespace tv::app {
namespace {

std::string native_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

TEST(FileUrl, LocalFileUrlsBecomeTheirPaths) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"file:///C:/Users/u/Downloads/Codex.msix", "C:\\Users\\u\\Downloads\\Codex.msix"},
      {"FILE://localhost/d:/pkg/Codex.msix", "d:\\pkg\\Codex.msix"},
      {"file:///C:/%E4%B8%8B%E8%BD%BD/Codex%20x64.msix", "C:\\下载\\Codex x64.msix"},
      {"file://server/share/Codex.msix", "\\\\server\\share\\Codex.msix"},
      {"file://files.corp.example/share/Codex.msix", "\\\\files.corp.example\\share\\Codex.msix"},
      {"file://FILE-srv_01/share/Codex.msix", "\\\\FILE-srv_01\\share\\Codex.msix"},
      {"file://%E6%9C%8D%E5%8A%A1%E5%99%A8/share/Codex.msix", "\\\\服务器\\share\\Codex.msix"},
  };
  for (const auto& [url, expected] : cases) {
    SCOPED_TRACE(url);
    const auto path = file_url_to_path(url);
    ASSERT_TRUE(path);
    EXPECT_EQ(native_text(*path), expected);
  }
}

// A host that is not a plain server name would make the network path a device, a
// verbatim path, or one that climbs or separates elsewhere once decoded.
TEST(FileUrl, HostsThatAreNoPlainServerNameAreRefused) {
  for (std::string_view url : {
           // The device namespace, a verbatim path, a climbing host, and one holding
           // encoded separators and "..".
           "file://./GLOBALROOT/Device/HarddiskVolume1/x.msix", "file://%3F/C:/x.msix",
           "file://%2E%2E/share/x.msix", "file://%2E%2E%5Cserver/share/x.msix",
           "file://server%5C..%5Cother/share/x.msix",
           // The same shapes written otherwise.
           "file://%2E/share/x.msix", "file://../share/x.msix", "file://%2e%2E%2e/share/x.msix",
           "file://?/C:/x.msix", "file://server%2Fshare/x/y.msix", "file://server%5Cshare/x/y.msix",
           "file://.server/share/x.msix", "file://server./share/x.msix", "file://a..b/share/x.msix",
           "file://ser%20ver/share/x.msix", "file://ser%E3%80%80ver/share/x.msix", "file://a*b/share/x.msix",
           "file://a%25b/share/x.msix", "file://a%3Cb/share/x.msix", "file://a%22b/share/x.msix",
           "file://%FF/share/x.msix"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(file_url_to_path(url));
  }
}

TEST(FileUrl, EverythingElseIsRefused) {
  for (std::string_view url : {
           "https://example.test/Codex.msix", "file:/C:/Codex.msix", "file://", "file:///", "file:///Codex.msix",
           "file:///C:", "file:///C:/", "file:///C:/a/../Codex.msix", "file:///C:/./Codex.msix",
           "file:///C:/a%2F..%2FCodex.msix", "file:///C:/a%5CCodex.msix", "file:///C:/Codex.msix?x=1",
           "file:///C:/Codex.msix#f", "file:///C:/Codex%00.msix", "file:///C:/Codex%0A.msix", "file:///C:/%FF.msix",
           "file:///C:/%4.msix", "file:///C:/%", "file://user@host/share/x.msix", "file:///C:\\x.msix",
           "urn:file:///C:/x.msix"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(file_url_to_path(url));
  }
}

}  // namespace
}  // namespace tv::app
