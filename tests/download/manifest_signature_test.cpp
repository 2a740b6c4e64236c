// Strict Ed25519: the RFC 8032 vectors, and the encodings that a lax verifier
// would let through.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "download/crypto.hpp"
#include "download/ed25519_rules.hpp"
#include "test_manifest_settings.hpp"

namespace tv::download {
namespace {

// Exercises the strict Ed25519 verifier and the SHA-256 digest on fixed bytes written as hex.
// from_hex turns pairs of digits into bytes and ignores an odd last digit; point and signature
// copy such bytes into the fixed arrays the verifier takes. Most checks start from a vector that
// verifies and alter one part, the key, R, S or the message, so that a refusal can be put down to
// that part. The encoding rules are also asked directly, with accepted values beside the refused
// ones.
std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return bytes;
}
// The copy is not bounded by out, so the hex must give at most 32 bytes; a shorter text leaves
// zeros at the end.
Ed25519Bytes point(std::string_view hex) {
  const std::string bytes = from_hex(hex);
  Ed25519Bytes out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}
// R is in bytes 0 to 31 and S in bytes 32 to 63; the tests below overwrite either half by these
// offsets. No more than 64 bytes may be passed in.
std::array<std::uint8_t, 64> signature(std::string_view bytes) {
  std::array<std::uint8_t, 64> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

struct Vector {
  const char* key;
  const char* message;
  const char* signature;
};
// RFC 8032, section 7.1, tests 1 to 3.
const Vector rfc8032[] = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

// Every small-order point in both signs, and y = 0 and y = 1 written unreduced
// (y + p).
const char* const small_order[] = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000000000000000000000000000000000000000000000000000080",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
};

TEST(StrictEd25519, AcceptsTheRfcVectorsAndNothingChanged) {
  for (const Vector& v : rfc8032) {
    const std::string message = from_hex(v.message);
    const auto sig = signature(from_hex(v.signature));
    EXPECT_TRUE(verify_ed25519_strict(point(v.key), message, sig)) << v.key;
    EXPECT_FALSE(verify_ed25519_strict(point(v.key), message + "x", sig));
    auto bent = sig;
    bent[5] ^= 1;
    EXPECT_FALSE(verify_ed25519_strict(point(v.key), message, bent));
  }
}

TEST(StrictEd25519, RefusesSmallOrderKeysAndR) {
  // The identity as key and R with S = 0 satisfies the verification equation for
  // every message: only the small-order rule stops it.
  const Ed25519Bytes identity = point(small_order[2]);
  // Filled with zeros, so S stays 0 once the identity is copied over the first 32 bytes.
  std::array<std::uint8_t, 64> forged{};
  std::copy(identity.begin(), identity.end(), forged.begin());
  EXPECT_FALSE(verify_ed25519_strict(identity, "any message", forged));

  const Vector& v = rfc8032[0];
  for (const char* hex : small_order) {
    EXPECT_TRUE(is_small_order_encoding(point(hex))) << hex;
    EXPECT_FALSE(verify_ed25519_strict(point(hex), from_hex(v.message), signature(from_hex(v.signature)))) << hex;
    // A fresh copy for each point: R is replaced while the key and S stay those of the valid
    // vector.
    auto with_r = signature(from_hex(v.signature));
    const Ed25519Bytes r = point(hex);
    std::copy(r.begin(), r.end(), with_r.begin());
    EXPECT_FALSE(verify_ed25519_strict(point(v.key), from_hex(v.message), with_r)) << hex;
  }
  // The counter-check: ordinary keys must not count as small order, or the rule would refuse valid
  // signatures.
  for (const Vector& other : rfc8032) EXPECT_FALSE(is_small_order_encoding(point(other.key)));
}

TEST(StrictEd25519, RefusesSNotBelowTheGroupOrder) {
  const Vector& v = rfc8032[1];
  auto sig = signature(from_hex(v.signature));
  // S + L: the same scalar modulo L, which a lax verifier accepts.
  const Ed25519Bytes order = point("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    // Little-endian addition with carry. The first bytes give 0x08 + 0xed = 0xf5 and no carry; the
    // next give 0x5a + 0xd3 = 0x12d, which stores 0x2d and carries 1.
    const unsigned sum = sig[32 + i] + order[i] + carry;
    sig[32 + i] = static_cast<std::uint8_t>(sum & 0xff);
    carry = sum >> 8;
  }
  // A carry out of the top byte would mean that the sum was cut to 256 bits and is no longer S +
  // L.
  ASSERT_EQ(carry, 0U);
  EXPECT_FALSE(verify_ed25519_strict(point(v.key), from_hex(v.message), sig));
  EXPECT_FALSE(is_canonical_scalar(order));
  Ed25519Bytes below = order;
  // The lowest byte is 0xed, so no borrow is needed. The result, L - 1, is the largest scalar that
  // passes.
  below[0] -= 1;
  EXPECT_TRUE(is_canonical_scalar(below));
}

TEST(StrictEd25519, KnowsWhichBytesArePoints) {
  // y = 3 is a valid point, which shows that the 3 + p case below fails for its spelling alone.
  EXPECT_TRUE(is_ed25519_point(point("0300000000000000000000000000000000000000000000000000000000000000")));
  // y = 2 has no x on the curve.
  EXPECT_FALSE(is_ed25519_point(point("0200000000000000000000000000000000000000000000000000000000000000")));
  // y = 3 written as 3 + p: not canonical.
  EXPECT_FALSE(is_ed25519_point(point("f0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")));
  // x = 0 (y = 1) with the sign bit set.
  EXPECT_FALSE(is_ed25519_point(point("0100000000000000000000000000000000000000000000000000000000000080")));
  for (const Vector& v : rfc8032) EXPECT_TRUE(is_ed25519_point(point(v.key)));
}

TEST(StrictEd25519, TheTestKeySignsWhatItVerifies) {
  const std::string message = "payload bytes";
  const std::string sig = test::sign_with_test_key(message);
  // Has to hold before the next line, because signature() copies all it is given into 64 bytes.
  ASSERT_EQ(sig.size(), 64U);
  EXPECT_TRUE(verify_ed25519_strict(test::test_public_key(), message, signature(sig)));
}

TEST(Sha256Digest, MatchesKnownDigestsWhateverTheChunks) {
  Sha256 whole;
  whole.update(std::string_view("abc"));
  EXPECT_EQ(whole.hex_digest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 parts;
  // Fed one byte at a time. After 56 bytes the 64-byte block has no room left for the padding and
  // the length, so the digest needs a second block.
  for (char c : std::string("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")) parts.update(std::string_view(&c, 1));
  EXPECT_EQ(parts.hex_digest(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

}  // namespace
}  // namespace tv::download
