// The product's own key and built-in copy (not the test pair): the copy verifies
// with the key and has the one-line form that a delivered copy must match.
#include <gtest/gtest.h>

#include "download/manifest.hpp"
#include "download/manifest_constants.hpp"

namespace tv::download {
namespace {

TEST(BuiltInManifest, VerifiesWithTheBuiltInKey) {
  EXPECT_EQ(manifest_public_key_text().size(), 44U);
  const auto key = load_manifest_public_key();
  ASSERT_TRUE(key) << key.error();
  const std::string_view copy = built_in_manifest_copy();
  const auto manifest = verify_manifest_bytes(copy, copy, *key);
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version, 1U);
  EXPECT_EQ(verify_delivered_manifest(copy), manifest);

  EXPECT_EQ(copy.find('\n'), copy.size() - 1);
  EXPECT_EQ(copy.find('\r'), std::string_view::npos);
  EXPECT_TRUE(copy.starts_with("{\"payload\":\""));
  EXPECT_EQ(read_signed_manifest(copy)->signature.size(), 88U);
}

}  // namespace
}  // namespace tv::download
