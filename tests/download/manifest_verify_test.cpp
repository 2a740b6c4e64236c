// Verification of signed manifests: every failure text in its order, the exact
// comparison with the built-in copy, and the key.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "diagnostics/base64.hpp"
#include "download/crypto.hpp"
#include "download/manifest.hpp"
#include "test_manifest_settings.hpp"
#include "test_paths.hpp"

namespace tv::download {
namespace {

using nlohmann::ordered_json;

// Checks the verification of signed manifests by the text of the first failing step. component()
// gives an entry that passes the rules, with() changes one field of it, and signed_components()
// signs the result with the test key, so a bad field reaches the content rules instead of failing
// at the signature. Further tests cover the byte comparison with the built-in copy, the delivered
// copy against the files it lists, and the key text. The key text is a shared setting, so a test
// that changes it has to call reset_manifest_settings() afterwards.
ordered_json component(std::string id = "git") {
  return ordered_json{{"id", std::move(id)},
                      {"version", "2.0.0"},
                      {"platform", "windows"},
                      {"architecture", "x86_64"},
                      {"url", "https://downloads.test/git.zip"},
                      {"bytes", 1000},
                      {"sha256", std::string(64, 'a')}};
}

// Signs the raw payload, not its base64 form; both fields are encoded only afterwards.
SignedManifest signed_manifest(const std::string& payload) {
  return {diagnostics::base64_standard(payload), diagnostics::base64_standard(test::sign_with_test_key(payload))};
}
SignedManifest signed_components(std::vector<ordered_json> components, int version = 1) {
  return signed_manifest(ordered_json{{"version", version}, {"components", components}}.dump());
}
// Works on its own copy of value, so calls can be nested to spoil two fields of one component. A
// key that is not there yet is added.
ordered_json with(ordered_json value, const std::string& key, ordered_json field) {
  value[key] = std::move(field);
  return value;
}

std::string verify_text(const SignedManifest& manifest, const ManifestPublicKey& key = test::test_public_key()) {
  const auto result = verify_signed_manifest(manifest, key);
  return result ? "ok" : result.error();
}

// Rows with two faults pin the order: payload encoding, signature encoding and length, key,
// signature check, manifest format, version, then name, address and size within a component. For
// example, version 2 with an empty id reports the version, and an http address with size 0 reports
// the address.
TEST(ManifestVerification, GivesTheFirstFailingStepsText) {
  const SignedManifest good = signed_components({component()});
  // A genuine signature over good's payload. It decodes and has the right length, so beside
  // another well-encoded payload only the signature check itself can fail.
  const std::string valid_signature = good.signature;
  // 63 bytes still encode canonically, as 84 characters without padding, so this row tests the
  // length alone.
  const std::string short_signature = diagnostics::base64_standard(test::sign_with_test_key("x").substr(0, 63));
  ManifestPublicKey not_a_point{};
  not_a_point[0] = 2;  // y = 2 has no x

  struct Case {
    const char* what;
    SignedManifest manifest;
    std::string expected;
    ManifestPublicKey key = test::test_public_key();
  };
  // The size limit is inclusive: 8589934592, which is 8 times 2^30, passes and one more fails.
  // Dots are allowed in an id, as in a.b_c-1, but not two in a row. A digest needs 64 hex digits,
  // in either case.
  const Case cases[] = {
      {"payload not canonical, signature broken too", {good.payload + "=", "%%"}, "下载清单编码无效"},
      {"payload tail not canonical", {"Zh==", valid_signature}, "下载清单编码无效"},
      {"signature not base64, key no point", {good.payload, "%%"}, "下载清单签名无效", not_a_point},
      {"signature of 63 bytes", {good.payload, short_signature}, "下载清单签名无效"},
      {"key not a point", good, "更新公钥无效", not_a_point},
      {"signature of another payload, payload unreadable", {diagnostics::base64_standard("not json"), valid_signature},
       "下载清单签名校验失败"},
      {"signed, not a manifest", signed_manifest("not json"), "下载清单格式无效"},
      {"signed, missing components", signed_manifest(R"({"version":1})"), "下载清单格式无效"},
      {"version 2 with a bad component", signed_components({with(component(), "id", "")}, 2),
       "下载清单版本不受支持，请更新助手后重试"},
      {"id with two dots before a bad url", signed_components({with(with(component(), "id", "git..x"), "url", "x")}),
       "下载清单组件名称无效"},
      {"empty id", signed_components({with(component(), "id", "")}), "下载清单组件名称无效"},
      {"id with a slash", signed_components({with(component(), "id", "a/b")}), "下载清单组件名称无效"},
      {"version with a space", signed_components({with(component(), "version", "1 0")}), "下载清单组件名称无效"},
      {"url that does not parse", signed_components({with(component(), "url", "downloads.test/x")}), "下载地址无效"},
      {"http url before a bad size", signed_components({with(with(component(), "url", "http://d.test/x"), "bytes", 0)}),
       "下载地址必须使用安全连接且不含凭据"},
      {"ftp url", signed_components({with(component(), "url", "ftp://d.test/x")}), "下载地址必须使用安全连接且不含凭据"},
      {"url with a user name", signed_components({with(component(), "url", "https://me@d.test/x")}),
       "下载地址必须使用安全连接且不含凭据"},
      {"url with a password", signed_components({with(component(), "url", "https://:pw@d.test/x")}),
       "下载地址必须使用安全连接且不含凭据"},
      // The download refuses an empty password too: the manifest never accepts one.
      {"url with an empty password", signed_components({with(component(), "url", "https://:@d.test/x")}),
       "下载地址必须使用安全连接且不含凭据"},
      {"url with a fragment", signed_components({with(component(), "url", "https://d.test/x#f")}),
       "下载地址必须使用安全连接且不含凭据"},
      {"size 0", signed_components({with(component(), "bytes", 0)}), "下载清单大小或哈希无效"},
      {"size 8 GiB + 1", signed_components({with(component(), "bytes", 8589934593ULL)}), "下载清单大小或哈希无效"},
      {"digest of 63 digits", signed_components({with(component(), "sha256", std::string(63, 'a'))}),
       "下载清单大小或哈希无效"},
      {"digest with a g", signed_components({with(component(), "sha256", std::string(63, 'a') + "g")}),
       "下载清单大小或哈希无效"},
      {"second component bad", signed_components({component(), with(component("rg"), "id", "..")}),
       "下载清单组件名称无效"},
      {"a.b_c-1, query, 8 GiB, upper-case digest",
       signed_components({with(with(with(component("a.b_c-1"), "url", "https://d.test/x?v=1"), "bytes", 8589934592ULL),
                               "sha256", std::string(64, 'F'))}),
       "ok"},
      {"no components", signed_components({}), "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(verify_text(c.manifest, c.key), c.expected) << c.what;
}

TEST(ManifestVerification, ReturnsTheManifestAsRead) {
  // Mixed case on purpose: the digest has to come back as written, not folded to one case.
  auto entry = with(component(), "sha256", std::string(32, 'A') + std::string(32, 'b'));
  entry["publisher"] = "CN=Example";
  entry["comment"] = "skipped";
  const auto manifest = verify_signed_manifest(signed_components({entry, component("rg")}), test::test_public_key());
  ASSERT_TRUE(manifest) << manifest.error();
  ASSERT_EQ(manifest->components.size(), 2U);
  EXPECT_EQ(manifest->components[0].sha256, std::string(32, 'A') + std::string(32, 'b'));
  EXPECT_EQ(manifest->components[0].publisher, "CN=Example");
  EXPECT_EQ(manifest->components[1].id, "rg");
  EXPECT_FALSE(manifest->components[1].publisher);
}

TEST(ManifestVerification, BytesMustEqualTheExpectedCopyExactly) {
  const std::string copy = test::signed_envelope(R"({"version":1,"components":[]})");
  const ManifestPublicKey key = test::test_public_key();
  EXPECT_TRUE(verify_manifest_bytes(copy, copy, key));

  std::string crlf = copy;
  crlf.insert(crlf.size() - 1, "\r");
  const std::string mismatch = "资源清单与当前助手版本不匹配，请重新下载完整助手";
  EXPECT_EQ(verify_manifest_bytes(crlf, copy, key).error(), mismatch);
  EXPECT_EQ(verify_manifest_bytes(copy, crlf, key).error(), mismatch);
  EXPECT_EQ(verify_manifest_bytes("", "", key).error(), mismatch);
  // Equal copies pass the comparison, so this failure comes from reading the envelope, which a
  // list is not.
  EXPECT_EQ(verify_manifest_bytes("[1]", "[1]", key).error(), "随包资源清单格式无效");
  // Equal bytes still have to verify.
  const std::string foreign = R"({"payload":"e30=","signature":")" + std::string(86, 'A') + "==\"}";
  // Well formed up to the signature check: e30= decodes to {}, and 86 letters A with == decode to
  // 64 zero bytes, the length of a signature.
  EXPECT_EQ(verify_manifest_bytes(foreign, foreign, key).error(), "下载清单签名校验失败");
}

// Returns the whole file, or an empty string if it cannot be opened, which the caller has to test
// for. Binary mode matters on Windows, where line end translation would change both size and
// digest.
std::string file_bytes(const std::string& name) {
  const std::string unix_path = test::manifest_files_folder() + "/" + name;
#ifdef _WIN32
  std::ifstream in(test::from_unix(unix_path), std::ios::binary);
#else
  std::ifstream in(unix_path, std::ios::binary);
#endif
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(ManifestVerification, DeliveredCopyPinsTheSignedFiles) {
  // Another test in the same process may have left a different key or copy in place.
  test::reset_manifest_settings();
  const auto manifest = verify_delivered_manifest(test::test_manifest_copy());
  ASSERT_TRUE(manifest) << manifest.error();
  ASSERT_EQ(manifest->components.size(), 2U);
  for (const Component& entry : manifest->components) {
    // An entry with id rg and version 1 would name rg-1-windows-x86_64.zip. Platform and
    // architecture are fixed here, not taken from the entry.
    const std::string bytes = file_bytes(entry.id + "-" + entry.version + "-windows-x86_64.zip");
    ASSERT_FALSE(bytes.empty());
    Sha256 digest;
    digest.update(bytes);
    EXPECT_EQ(entry.bytes, bytes.size());
    EXPECT_EQ(entry.sha256, digest.hex_digest());
  }
  EXPECT_EQ(manifest->components[1].publisher, "CN=Test Publisher");
  // The copy is one line: compact JSON, 88 signature characters, one line feed.
  const std::string_view copy = test::test_manifest_copy();
  EXPECT_EQ(copy.find('\n'), copy.size() - 1);
  // 64 signature bytes take 22 groups of four characters, hence 88.
  EXPECT_EQ(read_signed_manifest(copy)->signature.size(), 88U);
}

TEST(ManifestVerification, KeyTextMustBeCanonicalAndThirtyTwoBytes) {
  const std::string good = diagnostics::base64_standard(std::string(32, 'k'));
  // 32 bytes encode to 44 characters ending in one equals sign. The texts are that one without its
  // padding, one whose last digit B sets an unused bit, a canonical one of 33 bytes, and no text
  // at all.
  for (const std::string& text : {good.substr(0, 43), good.substr(0, 42) + "B=", diagnostics::base64_standard(std::string(33, 'k')),
                                  std::string()}) {
    test::set_manifest_key_text(text);
    EXPECT_EQ(load_manifest_public_key().error(), "下载签名公钥无效") << text;
    EXPECT_EQ(verify_delivered_manifest(test::test_manifest_copy()).error(), "下载签名公钥无效");
  }
  // Puts the working key back, since the setting outlives this test.
  test::reset_manifest_settings();
  EXPECT_EQ(load_manifest_public_key(), test::test_public_key());
}

}  // namespace
}  // namespace tv::download
