// The asset table made at build time from the stand-in page, what a response of
// the application's origin carries, and the policy composition.
#include <gtest/gtest.h>

#include <zlib.h>

#include <fstream>
#include <iterator>

#include "fixture_assets.hpp"
#include "shell/assets.hpp"
#include "shell/csp.hpp"

namespace {

using tv::shell::EmbeddedAssets;

// Reads in binary mode so that no line ending is translated, since callers compare exact bytes and
// sizes. A file that can't be opened gives an empty string, not an error, so a caller has to check
// for empty where that matters.
std::string fixture(const std::string& name) {
  std::ifstream file(std::string(TV_FIXTURE_PAGE) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// Matches the name exactly, case included, and returns the first hit. The marker for a missing
// header keeps it distinct from one sent with an empty value.
std::string header(const tv::shell::AssetResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return "<absent>";
}

TEST(AssetTable, HoldsEveryFileOfTheBuildOutputCompressedUnderItsKey) {
  const EmbeddedAssets& assets = tv::test::fixture_assets();
  std::vector<std::string> keys;
  for (const auto& file : assets.files) keys.emplace_back(file.key);
  // Order counts here as well as content: the lookup of the first entry further down relies on the
  // companion page being at index 0.
  EXPECT_EQ(keys, (std::vector<std::string>{"/companion.html", "/assets/companion-fixture.css",
                                            "/assets/companion-fixture.js", "/assets/tessarin-mark-fixture.png",
                                            "/inline.html"}));
  for (const auto& file : assets.files) {
    // Drops the key's leading slash to get a path relative to the fixture directory:
    // "/inline.html" becomes "inline.html".
    const std::string original = fixture(std::string(file.key.substr(1)));
    // An unreadable fixture reads as empty, so stop here rather than compare against nothing.
    ASSERT_FALSE(original.empty()) << file.key;
    EXPECT_EQ(file.size, original.size()) << file.key;
    // Stored as a deflate stream, not as the file's bytes.
    const std::string stored(file.compressed.begin(), file.compressed.end());
    EXPECT_NE(stored, original) << file.key;
    auto inflated = tv::shell::decompress_asset(file);
    ASSERT_TRUE(inflated) << file.key;
    EXPECT_EQ(*inflated, original) << file.key;
  }
  // Compares addresses: the lookup must return the table's own entry, not an equal copy.
  EXPECT_EQ(tv::shell::find_asset(assets, "/companion.html"), &assets.files[0]);
  // The lookup is literal: the leading slash, letter case and full path all count. A query is not
  // stripped at this level, though serve_asset accepts targets that carry one.
  for (const char* key : {"/", "companion.html", "/Companion.html", "/companion.html?x", "/assets/", ""}) {
    EXPECT_EQ(tv::shell::find_asset(assets, key), nullptr) << key;
  }
}

TEST(AssetTable, CarriesTheScriptHashSourcesOfScriptFilesAndInlineScripts) {
  const EmbeddedAssets& assets = tv::test::fixture_assets();
  ASSERT_EQ(assets.global_script_hashes.size(), 1u);
  // SHA-256 of assets/companion-fixture.js, from `openssl dgst -sha256 -binary | base64`.
  EXPECT_EQ(assets.global_script_hashes[0], "'sha256-Mk2//U5vQo/9oaek8mPut+F1WP/jkKE1Vw6QnL/c+wM='");
  // The quotes are part of the stored text: 8 characters for the opening quote and "sha256-", 44
  // for the base64 of 32 bytes, and 1 for the closing quote.
  EXPECT_EQ(assets.global_script_hashes[0].size(), 53u);

  ASSERT_EQ(assets.inline_script_hashes.size(), 2u);
  EXPECT_EQ(assets.inline_script_hashes[0].page_key, "/companion.html");
  // A page without inline scripts still has an entry, with an empty list.
  EXPECT_TRUE(assets.inline_script_hashes[0].hashes.empty());
  EXPECT_EQ(assets.inline_script_hashes[1].page_key, "/inline.html");
  const std::vector<std::string_view> inline_hashes(assets.inline_script_hashes[1].hashes.begin(),
                                                    assets.inline_script_hashes[1].hashes.end());
  EXPECT_EQ(inline_hashes, (std::vector<std::string_view>{"'sha256-DwqCCwuGrUEakwAxEO45bEUUaZXG2JK2oBSHshmRaPk='",
                                                          "'sha256-NpoaZC+cMoXhjqFDMtCc/Rr0f7xqtog0u5MfMs13EfI='"}));
}

TEST(AssetServing, AnswersWithTypeOriginAndThePolicyForPagesOnly) {
  const EmbeddedAssets& assets = tv::test::fixture_assets();
  const std::string policy = "default-src 'self'; script-src 'self'; object-src 'none'";
  const std::string origin = "http://velowyn.localhost";
  const std::string script_hash(assets.global_script_hashes[0]);

  const auto page = tv::shell::serve_asset(assets, "/companion.html", policy, origin);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, fixture("companion.html"));
  EXPECT_EQ(header(page, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(header(page, "Access-Control-Allow-Origin"), origin);
  // The hash goes at the end of the script-src directive, before its semicolon, and not at the end
  // of the policy.
  EXPECT_EQ(header(page, "Content-Security-Policy"),
            "default-src 'self'; script-src 'self' " + script_hash + "; object-src 'none'");

  // The fragment is dropped before the lookup. The page's own inline hashes follow the global one,
  // in table order.
  const auto inline_page = tv::shell::serve_asset(assets, "/inline.html#top", policy, origin);
  EXPECT_EQ(header(inline_page, "Content-Security-Policy"),
            "default-src 'self'; script-src 'self' " + script_hash +
                " 'sha256-DwqCCwuGrUEakwAxEO45bEUUaZXG2JK2oBSHshmRaPk=' "
                "'sha256-NpoaZC+cMoXhjqFDMtCc/Rr0f7xqtog0u5MfMs13EfI='; object-src 'none'");

  struct Case {
    std::string target;
    std::string type;
  };
  for (const Case& c : {Case{"/assets/companion-fixture.js?v=1", "text/javascript; charset=utf-8"},
                        Case{"/assets/companion-fixture.css", "text/css; charset=utf-8"},
                        Case{"/assets/tessarin-mark-fixture.png", "image/png"}}) {
    const auto response = tv::shell::serve_asset(assets, c.target, policy, origin);
    EXPECT_EQ(response.status, 200) << c.target;
    EXPECT_EQ(header(response, "Content-Type"), c.type) << c.target;
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), origin) << c.target;
    EXPECT_EQ(header(response, "Content-Security-Policy"), "<absent>") << c.target;
  }
  // The root has no fallback to a page.
  EXPECT_EQ(tv::shell::serve_asset(assets, "/", policy, origin).status, 404);
  EXPECT_EQ(tv::shell::serve_asset(assets, "/assets/missing.js", policy, origin).status, 404);
}

TEST(AssetServing, ADamagedEntryIsAnErrorNotWrongBytes) {
  const std::string text = "<!doctype html><title>x</title>";
  std::vector<unsigned char> packed(compressBound(text.size()));
  // In and out value: the buffer's capacity before the call, the stream's real length after it.
  // The resize below then cuts the unused tail so that it does not become part of the entry.
  uLongf packed_size = packed.size();
  ASSERT_EQ(compress(packed.data(), &packed_size, reinterpret_cast<const Bytef*>(text.data()), text.size()), Z_OK);
  packed.resize(packed_size);
  std::vector<unsigned char> damaged = packed;
  // XOR with a nonzero value is certain to change the byte, and the middle of the stream lies
  // between the zlib header and the closing checksum.
  damaged[damaged.size() / 2] ^= 0x55;
  // The last entry holds an intact stream but declares 32 bytes where 31 come out, so a clean
  // inflate alone is not enough to be served.
  const tv::shell::AssetFile files[] = {
      {"/good.html", packed, text.size()},
      {"/damaged.html", damaged, text.size()},
      {"/wrong-size.html", packed, text.size() + 1},
  };
  const EmbeddedAssets assets{files, {}, {}};
  EXPECT_EQ(tv::shell::serve_asset(assets, "/good.html", "script-src 'self'", "o").body, text);
  EXPECT_EQ(tv::shell::serve_asset(assets, "/damaged.html", "", "o").status, 500);
  EXPECT_EQ(tv::shell::serve_asset(assets, "/wrong-size.html", "", "o").status, 500);
}

TEST(PolicyComposition, AddsScriptSourcesAndPinsTheIpcOrigin) {
  const std::vector<std::string> sources = {"'sha256-a'", "'sha256-b'"};
  struct Case {
    std::string policy;
    std::string expected;
  };
  // The second policy has no script-src, so one is appended holding just the new sources. The
  // third shows that script-src-elem is not taken for script-src, and that an existing 'none'
  // stays in front of the additions.
  const Case additions[] = {
      {"default-src 'self'; script-src 'self'; object-src 'none'",
       "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'; object-src 'none'"},
      {"default-src 'self'", "default-src 'self'; script-src 'sha256-a' 'sha256-b'"},
      {"script-src-elem 'self'; script-src 'none'", "script-src-elem 'self'; script-src 'none' 'sha256-a' 'sha256-b'"},
  };
  for (const auto& c : additions) EXPECT_EQ(tv::shell::add_script_sources(c.policy, sources), c.expected);
  // With nothing to add, the policy comes back unchanged.
  EXPECT_EQ(tv::shell::add_script_sources("script-src 'self'", {}), "script-src 'self'");

  const std::string policy =
      "default-src 'self'; connect-src ipc: http://ipc.localhost https://a.example; img-src http://ipc.localhost";
  // The port is added in connect-src alone: the same origin under img-src and the bare ipc: scheme
  // stay as they were.
  EXPECT_EQ(tv::shell::pin_ipc_origin(policy, 49152),
            "default-src 'self'; connect-src ipc: http://ipc.localhost:49152 https://a.example; "
            "img-src http://ipc.localhost");
  EXPECT_EQ(tv::shell::pin_ipc_origin("connect-src http://ipc.localhost.evil", 1), "connect-src http://ipc.localhost.evil");
}

}  // namespace
