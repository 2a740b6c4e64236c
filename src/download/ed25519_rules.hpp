#pragma once
// The encoding rules of strict Ed25519 verification that the crypto library does
// not apply itself: canonical point encodings, small-order points and canonical
// scalars. Pure byte comparisons.
#include <array>
#include <cstdint>

namespace tv::download {

using Ed25519Bytes = std::array<std::uint8_t, 32>;

// The encoded y coordinate (sign bit ignored) is below the field prime 2^255 - 19.
[[nodiscard]] bool is_canonical_point_encoding(const Ed25519Bytes& encoding);

// One of the points of order 1, 2, 4 or 8 (in any sign and including the
// non-canonical spellings of y = 0 and y = 1): a key or R of this kind lets one
// signature verify for many messages or keys.
[[nodiscard]] bool is_small_order_encoding(const Ed25519Bytes& encoding);

// The scalar S of a signature is below the group order L.
[[nodiscard]] bool is_canonical_scalar(const Ed25519Bytes& scalar);

}  // namespace tv::download
