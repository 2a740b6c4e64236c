#include "app/library_search_refusal.hpp"

#include <cstdint>

namespace tv::app {

std::string library_search_refusal_text(unsigned long windows_error) {
  static constexpr char hex[] = "0123456789ABCDEF";
  const auto bits = static_cast<std::uint32_t>(windows_error);
  std::string digits(8, '0');
  for (int i = 0; i < 8; ++i) digits[static_cast<std::size_t>(7 - i)] = hex[(bits >> (4 * i)) & 0xF];
  return "无法将程序库的加载限定在系统目录；系统错误 " + std::to_string(bits) + " / 0x" + digits +
         "。助手已停止启动，请安装 Windows 更新后重试";
}

}  // namespace tv::app
