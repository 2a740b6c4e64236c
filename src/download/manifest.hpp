#pragma once
// The signed resource manifest: the records, their strict readers, the verification
// of a signed copy and its JSON value form. Nothing here touches a file or logs.
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::download {

// One pinned component file.
struct Component {
  std::string id;
  std::string version;
  std::string platform;
  std::string architecture;
  std::string url;
  std::uint64_t bytes = 0;
  std::string sha256;                    // as written: either case
  std::optional<std::string> publisher;  // expected signer subject; none when absent or null

  bool operator==(const Component&) const = default;
};

struct ReleaseManifest {
  std::uint32_t version = 0;
  std::vector<Component> components;

  bool operator==(const ReleaseManifest&) const = default;
};

// The envelope: base64 of the payload bytes and of their Ed25519 signature.
struct SignedManifest {
  std::string payload;
  std::string signature;
};

using ManifestPublicKey = std::array<std::uint8_t, 32>;

// Strict readers: every key but `publisher` required, a repeated key fails, unknown
// keys are skipped, integers within range without fraction or exponent, only white
// space after the value.
[[nodiscard]] std::optional<SignedManifest> read_signed_manifest(std::string_view text);
[[nodiscard]] std::optional<ReleaseManifest> read_release_manifest(std::string_view text);
[[nodiscard]] std::optional<Component> read_component(const nlohmann::json& value);

// The built-in verification key, decoded: "下载签名公钥无效" when it is not canonical
// base64 of exactly 32 bytes.
[[nodiscard]] std::expected<ManifestPublicKey, std::string> load_manifest_public_key();

// Signature first, then the payload's content rules; the manifest comes back as read.
[[nodiscard]] std::expected<ReleaseManifest, std::string> verify_signed_manifest(const SignedManifest& manifest,
                                                                                 const ManifestPublicKey& key);

// The bytes must equal the expected copy exactly before they are read and verified.
[[nodiscard]] std::expected<ReleaseManifest, std::string> verify_manifest_bytes(std::string_view bytes,
                                                                                std::string_view expected_bytes,
                                                                                const ManifestPublicKey& key);

// A delivered copy checked against the built-in copy and key.
[[nodiscard]] std::expected<ReleaseManifest, std::string> verify_delivered_manifest(std::string_view bytes);

// The JSON value used to compare manifests: `version` and `components`, each
// component with all eight keys and `publisher` null when there is none.
[[nodiscard]] nlohmann::json serialize_release_manifest(const ReleaseManifest& manifest);

}  // namespace tv::download
