/*
 * Turns manifest text into records and accepts them only after a chain of checks. A delivered copy
 * is compared with the built-in one, its envelope is split into payload and signature, the
 * signature is checked over the decoded payload bytes, and only then is the payload parsed and its
 * components tested. The readers judge shape alone and answer none on failure; the verifying
 * functions add the rules on content and return a message for the user. The first failure ends the
 * chain, so a caller never receives a partly accepted manifest.
 */
#include "download/manifest.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

#include "download/base64_decode.hpp"
#include "download/crypto.hpp"
#include "download/manifest_constants.hpp"
#include "download/strict_json.hpp"
#include "http/url.hpp"

namespace tv::download {
namespace {

using nlohmann::json;

// An inclusive limit of 8 GiB, 8,589,934,592 bytes; check_component accepts exactly this size and
// refuses one byte more.
constexpr std::uint64_t max_component_bytes = 8ULL * 1024 * 1024 * 1024;

// A missing key and a value that read_text rejects both give none, so callers cannot tell the two
// apart.
std::optional<std::string> text_member(const json& object, std::string_view key) {
  const json* value = find_member(object, key);
  return value ? read_text(*value) : std::nullopt;
}

// Ids and versions become parts of file and directory names: plain ASCII letters,
// digits, ".", "_" and "-", never empty and never "..".
bool is_valid_name(std::string_view name) {
  if (name.empty() || name.find("..") != std::string_view::npos) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
  });
}

bool is_hex_digest(std::string_view digest) {
  return digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// "scheme:" of a scheme other than http and https: an absolute URL that the
// download reader does not take, refused as not secure rather than as unreadable.
bool has_other_scheme(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view scheme = url.substr(0, colon);
  const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!is_alpha(scheme.front())) return false;
  std::string lower;
  for (char c : scheme) {
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return lower != "http" && lower != "https";
}

// Returns the message of the first broken rule, or none when the component passes. The order is
// names, URL, then size and hash, so a component with several faults reports only the earliest.
// Platform, architecture and publisher are not examined here.
std::optional<std::string> check_component(const Component& component) {
  if (!is_valid_name(component.id) || !is_valid_name(component.version)) return "下载清单组件名称无效";
  const std::optional<http::Url> url = http::parse_url(component.url);
  // The scheme is looked at only after parsing failed, to choose between the two messages; either
  // way the component is refused.
  if (!url) return has_other_scheme(component.url) ? "下载地址必须使用安全连接且不含凭据" : "下载地址无效";
  if (!http::is_secure_download_url(*url)) return "下载地址必须使用安全连接且不含凭据";
  if (component.bytes < 1 || component.bytes > max_component_bytes || !is_hex_digest(component.sha256))
    return "下载清单大小或哈希无效";
  return std::nullopt;
}

}  // namespace

std::optional<Component> read_component(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  Component component;
  // Pairs each required key with the field it fills, so one loop reads them all. The pointers
  // refer to the local component, which stays in place until it is returned.
  const std::pair<std::string_view, std::string*> texts[] = {
      {"id", &component.id},   {"version", &component.version}, {"platform", &component.platform},
      {"architecture", &component.architecture}, {"url", &component.url}, {"sha256", &component.sha256}};
  for (const auto& [key, field] : texts) {
    std::optional<std::string> text = text_member(value, key);
    if (!text) return std::nullopt;
    *field = std::move(*text);
  }
  const json* bytes = find_member(value, "bytes");
  if (!bytes) return std::nullopt;
  // The full 64-bit range is accepted at this point; the limits on size belong to check_component,
  // which runs only during verification.
  const std::optional<std::uint64_t> size = read_unsigned(*bytes, std::numeric_limits<std::uint64_t>::max());
  if (!size) return std::nullopt;
  component.bytes = *size;
  // An absent key and an explicit null both leave publisher empty, but a present value that is not
  // readable text rejects the whole component instead of being treated as absent.
  if (const json* publisher = find_member(value, "publisher"); publisher && !publisher->is_null()) {
    component.publisher = read_text(*publisher);
    if (!component.publisher) return std::nullopt;
  }
  return component;
}

std::optional<SignedManifest> read_signed_manifest(std::string_view text) {
  const std::optional<json> value = read_strict_json(text);
  if (!value) return std::nullopt;
  std::optional<std::string> payload = text_member(*value, "payload");
  std::optional<std::string> signature = text_member(*value, "signature");
  if (!payload || !signature) return std::nullopt;
  return SignedManifest{std::move(*payload), std::move(*signature)};
}

std::optional<ReleaseManifest> read_release_manifest(std::string_view text) {
  const std::optional<json> value = read_strict_json(text);
  if (!value) return std::nullopt;
  const json* version = find_member(*value, "version");
  const json* components = find_member(*value, "components");
  if (!version || !components || !components->is_array()) return std::nullopt;
  // The limit makes the narrowing cast below lossless: 4294967295 is still read, 4294967296 gives
  // none.
  const std::optional<std::uint64_t> number = read_unsigned(*version, std::numeric_limits<std::uint32_t>::max());
  if (!number) return std::nullopt;
  ReleaseManifest manifest;
  manifest.version = static_cast<std::uint32_t>(*number);
  manifest.components.reserve(components->size());
  for (const json& entry : *components) {
    std::optional<Component> component = read_component(entry);
    // One unreadable entry rejects the whole manifest, so a shortened component list is never
    // returned.
    if (!component) return std::nullopt;
    manifest.components.push_back(std::move(*component));
  }
  return manifest;
}

std::expected<ManifestPublicKey, std::string> load_manifest_public_key() {
  const std::optional<std::string> bytes = decode_canonical_base64(manifest_public_key_text());
  // The length test must come before the copy, which writes as many bytes as were decoded into a
  // fixed array of 32.
  if (!bytes || bytes->size() != 32) return std::unexpected("下载签名公钥无效");
  ManifestPublicKey key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

std::expected<ReleaseManifest, std::string> verify_signed_manifest(const SignedManifest& manifest,
                                                                   const ManifestPublicKey& key) {
  // The signature covers the decoded payload bytes exactly as they stand, so they are kept
  // unparsed and handed unchanged first to the verifier and later to the reader.
  const std::optional<std::string> payload = decode_canonical_base64(manifest.payload);
  if (!payload) return std::unexpected("下载清单编码无效");
  const std::optional<std::string> signature = decode_canonical_base64(manifest.signature);
  // Exactly 64 bytes are required before the transform below fills its fixed array.
  if (!signature || signature->size() != 64) return std::unexpected("下载清单签名无效");
  // Tested apart from the signature so that an unusable key gets its own message and is not
  // reported as a bad signature.
  if (!is_ed25519_point(key)) return std::unexpected("更新公钥无效");
  std::array<std::uint8_t, 64> signature_bytes;
  std::transform(signature->begin(), signature->end(), signature_bytes.begin(),
                 [](char c) { return static_cast<std::uint8_t>(c); });
  if (!verify_ed25519_strict(key, *payload, signature_bytes)) return std::unexpected("下载清单签名校验失败");

  // Parsing waits until the signature has passed, so the content of an unsigned payload is never
  // interpreted. A version other than 1 gets its own message only if the payload could be read in
  // the present format.
  std::optional<ReleaseManifest> release = read_release_manifest(*payload);
  if (!release) return std::unexpected("下载清单格式无效");
  if (release->version != 1) return std::unexpected("下载清单版本不受支持，请更新助手后重试");
  // Stops at the first bad component; an empty component list passes.
  for (const Component& component : release->components)
    if (std::optional<std::string> failure = check_component(component)) return std::unexpected(std::move(*failure));
  return std::move(*release);
}

std::expected<ReleaseManifest, std::string> verify_manifest_bytes(std::string_view bytes, std::string_view expected_bytes,
                                                                  const ManifestPublicKey& key) {
  // The test for an empty expected copy is needed because empty input would otherwise equal it and
  // go on to the reader.
  if (expected_bytes.empty() || bytes != expected_bytes)
    return std::unexpected("资源清单与当前助手版本不匹配，请重新下载完整助手");
  const std::optional<SignedManifest> manifest = read_signed_manifest(bytes);
  if (!manifest) return std::unexpected("随包资源清单格式无效");
  return verify_signed_manifest(*manifest, key);
}

std::expected<ReleaseManifest, std::string> verify_delivered_manifest(std::string_view bytes) {
  const auto key = load_manifest_public_key();
  if (!key) return std::unexpected(key.error());
  return verify_manifest_bytes(bytes, built_in_manifest_copy(), *key);
}

nlohmann::json serialize_release_manifest(const ReleaseManifest& manifest) {
  json components = json::array();
  for (const Component& component : manifest.components) {
    // A braced list of pairs that start with a string becomes a JSON object. The publisher is
    // written as null when there is none, so manifests that omitted the key and those that gave
    // null serialize alike.
    components.push_back({{"id", component.id},
                          {"version", component.version},
                          {"platform", component.platform},
                          {"architecture", component.architecture},
                          {"url", component.url},
                          {"bytes", component.bytes},
                          {"sha256", component.sha256},
                          {"publisher", component.publisher ? json(*component.publisher) : json(nullptr)}});
  }
  return {{"version", manifest.version}, {"components", std::move(components)}};
}

}  // namespace tv::download
