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
  };
  for (const auto& [url, expected] : cases) {
    SCOPED_TRACE(url);
    const auto path = file_url_to_path(url);
    ASSERT_TRUE(path);
    EXPECT_EQ(native_text(*path), expected);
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
