/*
 * Computes SHA-256 digests and checks Ed25519 signatures through libgcrypt. verify_ed25519_strict
 * screens the key, R and S itself before libgcrypt sees them, using is_ed25519_point for the curve
 * test and the encoding rules from ed25519_rules.hpp. The library must be readied before other
 * use, so the Sha256 constructor and both Ed25519 functions call ensure_crypto_library. Library
 * objects are released by the smart pointers here or by the Sha256 destructor.
 */
#include "download/crypto.hpp"

#include <gcrypt.h>

#include <algorithm>
#include <memory>

namespace tv::download {
namespace {

struct MpiRelease {
  void operator()(gcry_mpi_t value) const { gcry_mpi_release(value); }
};
using Mpi = std::unique_ptr<std::remove_pointer_t<gcry_mpi_t>, MpiRelease>;

struct SexpRelease {
  void operator()(gcry_sexp_t value) const { gcry_sexp_release(value); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpRelease>;

Mpi mpi_from_hex(const char* hex) {
  gcry_mpi_t value = nullptr;
  gcry_mpi_scan(&value, GCRYMPI_FMT_HEX, hex, 0, nullptr);
  return Mpi(value);
}

// The little-endian y of an encoding, sign bit cleared, as a number.
Mpi y_of(const Ed25519Bytes& encoding) {
  // Reversed because GCRYMPI_FMT_USG reads big-endian. The sign of x is the top bit of the
  // encoding's last byte, which is now the first, hence the mask on index 0.
  Ed25519Bytes big_endian;
  std::reverse_copy(encoding.begin(), encoding.end(), big_endian.begin());
  big_endian[0] &= 0x7f;
  gcry_mpi_t value = nullptr;
  gcry_mpi_scan(&value, GCRYMPI_FMT_USG, big_endian.data(), big_endian.size(), nullptr);
  return Mpi(value);
}

}  // namespace

void ensure_crypto_library() {
  // A static local is initialised once, and concurrent callers wait for it. The version check must
  // come first and the "finished" control last.
  static const bool ready = [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)ready;
}

Sha256::Sha256() {
  ensure_crypto_library();
  gcry_md_hd_t handle = nullptr;
  gcry_md_open(&handle, GCRY_MD_SHA256, 0);
  handle_ = handle;
}

Sha256::~Sha256() { gcry_md_close(static_cast<gcry_md_hd_t>(handle_)); }

void Sha256::update(std::span<const std::uint8_t> bytes) {
  gcry_md_write(static_cast<gcry_md_hd_t>(handle_), bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes) { gcry_md_write(static_cast<gcry_md_hd_t>(handle_), bytes.data(), bytes.size()); }

std::string Sha256::hex_digest() {
  // Reading finalises the digest, and the pointer refers to memory owned by the handle, so the hex
  // text is built while the handle is open.
  const unsigned char* digest = gcry_md_read(static_cast<gcry_md_hd_t>(handle_), GCRY_MD_SHA256);
  constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (int i = 0; i < 32; ++i) {
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 15];
  }
  return hex;
}

bool is_ed25519_point(const Ed25519Bytes& encoding) {
  // Must precede the arithmetic, which works mod p and would treat y + p the same as y.
  if (!is_canonical_point_encoding(encoding)) return false;
  ensure_crypto_library();
  // x^2 = (y^2 - 1) / (d y^2 + 1) mod p must be a square (Euler's criterion), and
  // x = 0 has no negative form.
  const Mpi p = mpi_from_hex("7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFED");
  const Mpi d = mpi_from_hex("52036CEE2B6FFE738CC740797779E89800700A4D4141D8AB75EB4DCA135978A3");
  const Mpi one(gcry_mpi_set_ui(nullptr, 1));
  const Mpi y = y_of(encoding);
  const Mpi y2(gcry_mpi_new(0)), u(gcry_mpi_new(0)), v(gcry_mpi_new(0)), v_inverse(gcry_mpi_new(0)),
      x2(gcry_mpi_new(0)), exponent(gcry_mpi_new(0)), legendre(gcry_mpi_new(0));
  // u becomes y^2 - 1 and v becomes d y^2 + 1, both reduced mod p; x2 is then u times the inverse
  // of v.
  gcry_mpi_mulm(y2.get(), y.get(), y.get(), p.get());
  gcry_mpi_subm(u.get(), y2.get(), one.get(), p.get());
  gcry_mpi_mulm(v.get(), d.get(), y2.get(), p.get());
  gcry_mpi_addm(v.get(), v.get(), one.get(), p.get());
  if (!gcry_mpi_invm(v_inverse.get(), v.get(), p.get())) return false;
  gcry_mpi_mulm(x2.get(), u.get(), v_inverse.get(), p.get());
  const bool negative = (encoding[31] & 0x80) != 0;
  // y = 1 gives u = 0 and so x2 = 0. Euler's power would be 0 rather than 1, so this case is
  // settled before it.
  if (gcry_mpi_cmp_ui(x2.get(), 0) == 0) return !negative;
  // p is odd, so the shift gives exactly (p - 1) / 2. The power is 1 for a square and p - 1 for a
  // non-square.
  gcry_mpi_sub_ui(exponent.get(), p.get(), 1);
  gcry_mpi_rshift(exponent.get(), exponent.get(), 1);
  gcry_mpi_powm(legendre.get(), x2.get(), exponent.get(), p.get());
  return gcry_mpi_cmp_ui(legendre.get(), 1) == 0;
}

bool verify_ed25519_strict(const Ed25519Bytes& public_key, std::string_view message,
                           std::span<const std::uint8_t, 64> signature) {
  Ed25519Bytes r;
  Ed25519Bytes s;
  // A signature is R followed by S, 32 bytes each.
  std::copy_n(signature.begin(), 32, r.begin());
  std::copy_n(signature.begin() + 32, 32, s.begin());
  // With a small-order key one signature can hold for many messages, so such keys are refused
  // before the equation is tried.
  if (!is_ed25519_point(public_key) || is_small_order_encoding(public_key)) return false;
  if (!is_ed25519_point(r) || is_small_order_encoding(r) || !is_canonical_scalar(s)) return false;

  ensure_crypto_library();
  gcry_sexp_t key = nullptr;
  gcry_sexp_t sig = nullptr;
  gcry_sexp_t data = nullptr;
  // "%b" takes an int length and a pointer, so zero bytes inside the data are kept. Each result
  // gets its owner at once, which frees it on the early return too.
  gcry_sexp_build(&key, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))", 32, public_key.data());
  const Sexp key_owner(key);
  gcry_sexp_build(&sig, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, r.data(), 32, s.data());
  const Sexp sig_owner(sig);
  gcry_sexp_build(&data, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))", static_cast<int>(message.size()),
                  message.data());
  const Sexp data_owner(data);
  if (!key || !sig || !data) return false;
  // Zero means the signature holds; a library error also ends as false.
  return gcry_pk_verify(sig, data, key) == 0;
}

}  // namespace tv::download
