#pragma once
// The messages between the application and its elevated installation worker and
// their JSON forms: `Hello` (the worker's greeting), `Request` (`Deploy` or
// `SaveConfiguration`) and `Reply`. Writers give the compact body of one frame;
// readers take one frame's body and accept exactly the forms the protocol allows
// (object or array form; unknown or repeated keys, wrong types, trailing bytes or
// nesting deeper than 128 levels refused).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "diagnostics/event.hpp"
#include "installation/secret_bytes.hpp"

namespace tv::installation {

// Body lengths a frame may announce: 1 to 256 KiB.
inline constexpr std::size_t max_frame_body = 262'144;
inline constexpr std::size_t max_reply_events = 256;
inline constexpr std::size_t max_nesting = 128;

inline constexpr std::string_view message_invalid_text = "授权消息无效";
inline constexpr std::string_view message_too_large_text = "授权消息过大";
inline constexpr std::string_view message_size_invalid_text = "授权消息大小无效";

struct Hello {
  std::string nonce;
  std::string sid;
  friend bool operator==(const Hello&, const Hello&) = default;
};

struct DeploymentRequest {
  std::filesystem::path path;
  std::string sha256;
  bool microsoft_store = false;
  friend bool operator==(const DeploymentRequest&, const DeploymentRequest&) = default;
};

// Holds the user's API key: `wipe_secrets` overwrites it once the request is done.
struct ConfigurationRequest {
  std::filesystem::path root;
  std::string model;
  std::string base;
  std::string key;
  std::optional<std::string> shell_path;
  friend bool operator==(const ConfigurationRequest&, const ConfigurationRequest&) = default;
  void wipe_secrets() { wipe(key); }
};

using Request = std::variant<DeploymentRequest, ConfigurationRequest>;

struct Reply {
  std::optional<std::string> error;
  std::vector<diagnostics::Event> events;
  friend bool operator==(const Reply&, const Reply&) = default;
};

// Compact JSON bodies, keys in their fixed order; the buffer is sized once, so no
// partial copy of a key is ever left behind. Fails with "授权消息无效" for a path
// without a Unicode form or an event that cannot be written.
[[nodiscard]] std::expected<SecretBytes, std::string> serialize_hello(const Hello& hello);
[[nodiscard]] std::expected<SecretBytes, std::string> serialize_request(const Request& request);
[[nodiscard]] std::expected<SecretBytes, std::string> serialize_reply(const Reply& reply);

// Readers of one body; none when the body is not a valid record of that kind.
[[nodiscard]] std::optional<Hello> read_hello(std::string_view body);
[[nodiscard]] std::optional<Request> read_request(std::string_view body);
[[nodiscard]] std::optional<Reply> read_reply(std::string_view body);

// The frame's length field: 4 bytes, most significant first.
[[nodiscard]] std::uint32_t decode_frame_length(const unsigned char (&header)[4]);
void encode_frame_length(std::uint32_t length, unsigned char (&header)[4]);
[[nodiscard]] inline bool frame_length_valid(std::uint32_t length) {
  return length >= 1 && length <= max_frame_body;
}

}  // namespace tv::installation
