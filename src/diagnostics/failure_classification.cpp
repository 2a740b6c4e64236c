/*
 * Derives two record fields from a failure text by plain substring search and keeps no state
 * between calls. failure_error_kind takes the first matching row of a keyword table, while
 * system_error_code_in parses the number behind a fixed marker.
 */
#include "diagnostics/failure_classification.hpp"

#include <array>

namespace tv::diagnostics {
namespace {

struct FailureClass {
  std::array<std::string_view, 3> keywords;  // unused places stay empty
  std::string_view kind;
};

// Row order decides between matches: a text with both "配置" and "权限" is permission_or_busy,
// wherever the words stand in it.
constexpr std::array<FailureClass, 13> failure_classes{{
    {{"取消"}, "cancelled"},
    {{"只读"}, "readonly"},
    {{"超时"}, "timeout"},
    {{"权限", "拒绝", "占用"}, "permission_or_busy"},
    {{"签名"}, "signature_verification"},
    {{"完整性", "哈希", "校验"}, "integrity_verification"},
    {{"空间"}, "disk_space"},
    {{"网络", "连接失败"}, "network"},
    {{"过期"}, "expired"},
    {{"格式", "无效"}, "validation"},
    {{"模型"}, "model_access"},
    {{"安装"}, "installation"},
    {{"配置", "保存"}, "configuration"},
}};

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

}  // namespace

std::string_view failure_error_kind(std::string_view text) {
  // Empty places must be passed over, since an empty keyword is found in any text and the first
  // row would always win.
  for (const auto& row : failure_classes)
    for (std::string_view keyword : row.keywords)
      if (!keyword.empty() && text.find(keyword) != std::string_view::npos) return row.kind;
  return "operation_failed";
}

std::optional<std::int32_t> system_error_code_in(std::string_view text) {
  static constexpr std::string_view marker = "系统错误 ";
  const auto at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + marker.size());
  std::size_t length = 0;
  while (length < rest.size() && (is_hex_digit(rest[length]) || rest[length] == 'x' || rest[length] == 'X')) ++length;
  // The run takes in hexadecimal letters even for decimal, so "12ab" is refused whole instead of
  // read as 12.
  const std::string_view run = rest.substr(0, length);
  if (run.size() >= 2 && run[0] == '0' && (run[1] == 'x' || run[1] == 'X')) {
    const std::string_view digits = run.substr(2);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
      if (!is_hex_digit(c)) return std::nullopt;
      value = value * 16 + static_cast<std::uint64_t>(hex_value(c));
      // Checking after each digit keeps a long run from overflowing the 64-bit value.
      if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    // The bits are kept, so 0x80070005 becomes -2147024891.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  }
  if (run.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : run) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > 2147483647) return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace tv::diagnostics
