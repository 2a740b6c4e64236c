// The signed manifest's readers and its verification: any envelope, payload or
// component; a refusal is one of the known texts, and a payload that reads as a
// manifest reads back the same from its JSON value form.
#include <nlohmann/json.hpp>

#include <array>
#include <string>

#include "download/manifest.hpp"
#include "support.hpp"

using tv::fuzz::check;

namespace {

// A key that is a curve point (the one of RFC 8032's first test).
constexpr tv::download::ManifestPublicKey key{0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe,
                                              0xd3, 0xc9, 0x64, 0x07, 0x3a, 0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6,
                                              0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a};

const std::array<std::string_view, 12> verify_texts{
    "下载清单编码无效", "下载清单签名无效", "更新公钥无效", "下载清单签名校验失败", "下载清单格式无效",
    "下载清单版本不受支持，请更新助手后重试", "下载清单组件名称无效", "下载地址无效",
    "下载地址必须使用安全连接且不含凭据", "下载清单大小或哈希无效",
    "资源清单与当前助手版本不匹配，请重新下载完整助手", "随包资源清单格式无效"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = tv::fuzz::text(data, size);

  if (const auto release = tv::download::read_release_manifest(input)) {
    const auto again = tv::download::read_release_manifest(tv::download::serialize_release_manifest(*release).dump());
    check(again && *again == *release, "a manifest reads back from its JSON value form");
  }
  (void)tv::download::read_signed_manifest(input);

  // The bytes equal the expected copy: envelope reading and signature checking run.
  const auto verified = tv::download::verify_manifest_bytes(input, input, key);
  if (!verified) {
    bool known = false;
    for (std::string_view text : verify_texts) known = known || verified.error() == text;
    check(known, "a refusal is one of the known texts");
  }
  return 0;
}
