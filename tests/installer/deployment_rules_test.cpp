// The sentence for each deployment script output that is not the success marker.
#include <gtest/gtest.h>

#include "installer/deployment.hpp"

namespace tv::installer {
namespace {

TEST(DeploymentRules, FailureTableAndCodeSuffix) {
  const std::string other = "Windows 未完成官方应用安装，请检查安装策略、依赖或磁盘空间后重试";
  const std::string policy = "Windows 安装策略或权限阻止部署，请联系系统管理员";
  struct Case {
    std::string output, text;
  };
  const Case cases[] = {
      {"FAILED:0x80073d28", "官方 Codex 含系统服务，需要当前账户管理员授权；请重新开始安装并批准系统授权（系统错误 0X80073D28）"},
      {"FAILED:0x80073D02", "官方应用正在使用，请保存任务并退出后重试（系统错误 0X80073D02）"},
      {"FAILED:0x80073cf3", "Windows 依赖或包冲突检查失败，请检查系统更新与应用依赖后重试（系统错误 0X80073CF3）"},
      {"FAILED:0x80073cff", policy + "（系统错误 0X80073CFF）"},
      {"FAILED:0x80070005", policy + "（系统错误 0X80070005）"},
      {"FAILED:0x800b0109", "Windows 无法信任官方包签名，请检查系统更新和证书链；助手不会修改信任设置（系统错误 0X800B0109）"},
      {"FAILED:0x80070070", "磁盘空间不足，请释放空间后重试（系统错误 0X80070070）"},
      {"FAILED:", other},
      {"", other},
      {"DEPLOYED", other},
      {"FAILED:0x87654321", other + "（系统错误 0X87654321）"},
      // The row by the first table row found anywhere; the suffix by the first whole code.
      {"FAILED:0x12345678 then 80070005", policy + "（系统错误 0X12345678）"},
      {"FAILED:0x80070005 and 0x80073CF3", "Windows 依赖或包冲突检查失败，请检查系统更新与应用依赖后重试（系统错误 0X80070005）"},
      {"0x8007000", other},                   // nine bytes: no suffix searched
      {"FAILED:0x8007000G", other},           // not eight hex digits
      {"x0x0x80070070", "磁盘空间不足，请释放空间后重试（系统错误 0X80070070）"},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_deployment_output(c.output), c.text) << c.output;
}

}  // namespace
}  // namespace tv::installer
