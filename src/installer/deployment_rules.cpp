/*
 * Builds the user's sentence for a failed deployment from two independent text searches, one for a
 * known code that picks the message and one for the first complete code to quote.
 */
#include <array>
#include <utility>

#include "installer/deployment.hpp"

namespace tv::installer {
namespace {

// Table order decides, not position in the output: with both 80070005 and 80073CF3 present, the
// message of 80073CF3 is used.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> failure_table{{
    {"80073D28", "官方 Codex 含系统服务，需要当前账户管理员授权；请重新开始安装并批准系统授权"},
    {"80073D02", "官方应用正在使用，请保存任务并退出后重试"},
    {"80073CF3", "Windows 依赖或包冲突检查失败，请检查系统更新与应用依赖后重试"},
    {"80073CFF", "Windows 安装策略或权限阻止部署，请联系系统管理员"},
    {"80070005", "Windows 安装策略或权限阻止部署，请联系系统管理员"},
    {"800B0109", "Windows 无法信任官方包签名，请检查系统更新和证书链；助手不会修改信任设置"},
    {"80070070", "磁盘空间不足，请释放空间后重试"},
}};
constexpr std::string_view other_failure = "Windows 未完成官方应用安装，请检查安装策略、依赖或磁盘空间后重试";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string classify_deployment_output(std::string_view output) {
  std::string upper(output);
  // ASCII letters only; this also turns "0x" into the "0X" searched for below.
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::string text(other_failure);
  for (const auto& [code, message] : failure_table)
    if (upper.find(code) != std::string::npos) {
      text = message;
      break;
    }
  if (upper.size() >= 10)
    for (std::size_t at = upper.find("0X"); at != std::string::npos; at = upper.find("0X", at + 1)) {
      // Any later match would have even fewer characters after it, so the search can end.
      if (at + 10 > upper.size()) break;
      bool code = true;
      for (std::size_t i = at + 2; i < at + 10; ++i) code = code && is_hex(upper[i]);
      if (code) {
        text += "（系统错误 ";
        text += upper.substr(at, 10);
        text += "）";
        break;
      }
    }
  return text;
}

}  // namespace tv::installer
