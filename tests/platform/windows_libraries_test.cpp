/*
 * Exercises zlib, libgcrypt and the Windows random generator through small calls with checkable
 * results: a compression round trip, a known digest, a signature that stops verifying once
 * altered, and two random buffers that must differ. Two helpers convert between hex text and bytes
 * for the known values.
 */
#include <windows.h>
#include <bcrypt.h>

#include <gcrypt.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <string>
#include <vector>

namespace {

// Reads two digits per byte, so "d75a" gives D7 and 5A. The text needs an even number of digits,
// since a lone last one would become a byte of its own.
std::vector<unsigned char> hex(const std::string& text) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i < text.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

std::string to_hex(const unsigned char* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

TEST(Zlib, RawDeflateRoundTrip) {
  const std::string text(10000, 'a');
  z_stream deflater{};
  // Negative window bits select raw deflate, without the zlib header and checksum; the inflater
  // below must be given the same sign.
  ASSERT_EQ(deflateInit2(&deflater, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The bound is large enough for the whole output, which lets a single finishing call reach the
  // end of the stream.
  std::vector<unsigned char> packed(deflateBound(&deflater, text.size()));
  deflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  deflater.avail_in = static_cast<uInt>(text.size());
  deflater.next_out = packed.data();
  deflater.avail_out = static_cast<uInt>(packed.size());
  ASSERT_EQ(deflate(&deflater, Z_FINISH), Z_STREAM_END);
  packed.resize(deflater.total_out);
  deflateEnd(&deflater);

  z_stream inflater{};
  ASSERT_EQ(inflateInit2(&inflater, -15), Z_OK);
  std::string unpacked(text.size(), '\0');
  inflater.next_in = packed.data();
  inflater.avail_in = static_cast<uInt>(packed.size());
  inflater.next_out = reinterpret_cast<Bytef*>(unpacked.data());
  inflater.avail_out = static_cast<uInt>(unpacked.size());
  EXPECT_EQ(inflate(&inflater, Z_FINISH), Z_STREAM_END);
  inflateEnd(&inflater);
  EXPECT_EQ(unpacked, text);
}

TEST(Gcrypt, Sha256OfKnownText) {
  // Besides comparing versions, this call initialises the library, so it must come before other
  // libgcrypt calls.
  ASSERT_NE(gcry_check_version(GCRYPT_VERSION), nullptr);
  std::array<unsigned char, 32> digest{};
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), "abc", 3);
  EXPECT_EQ(to_hex(digest.data(), digest.size()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The signature must hold at least 64 bytes: the first 32 are passed as r, the next 32 as s. Each
// %b takes an int length and then a pointer, hence the casts from size_t. The three expressions
// belong to this function and are released once the result is known.
bool ed25519_verify(const std::vector<unsigned char>& key, const std::vector<unsigned char>& message,
                    const std::vector<unsigned char>& signature) {
  gcry_sexp_t public_key = nullptr, sig = nullptr, data = nullptr;
  gcry_sexp_build(&public_key, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))", int(key.size()), key.data());
  gcry_sexp_build(&sig, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32, signature.data() + 32);
  gcry_sexp_build(&data, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))", int(message.size()), message.data());
  gcry_error_t result = gcry_pk_verify(sig, data, public_key);
  gcry_sexp_release(public_key);
  gcry_sexp_release(sig);
  gcry_sexp_release(data);
  return result == 0;
}

TEST(Gcrypt, Ed25519Rfc8032FirstVector) {
  ASSERT_NE(gcry_check_version(GCRYPT_VERSION), nullptr);
  const auto key = hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  auto signature = hex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  EXPECT_TRUE(ed25519_verify(key, {}, signature));
  // Flips one bit in the r half, turning E2 into E3, to show that verification depends on the
  // signature bytes.
  signature[10] ^= 0x01;
  EXPECT_FALSE(ed25519_verify(key, {}, signature));
}

TEST(Bcrypt, SystemRandomGeneratorFillsDistinctBuffers) {
  // Both buffers start as zeros, so a generator that reported success but wrote nothing would fail
  // the comparison. The null handle is allowed only together with the system-preferred flag.
  std::array<unsigned char, 32> first{}, second{};
  ASSERT_EQ(BCryptGenRandom(nullptr, first.data(), 32, BCRYPT_USE_SYSTEM_PREFERRED_RNG), 0);
  ASSERT_EQ(BCryptGenRandom(nullptr, second.data(), 32, BCRYPT_USE_SYSTEM_PREFERRED_RNG), 0);
  EXPECT_NE(first, second);
}

}  // namespace
