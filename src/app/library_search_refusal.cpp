/*
 * Builds one message from a fixed opening, the system's error text and the advice to update
 * Windows.
 */
#include "app/library_search_refusal.hpp"

#include <cstdint>

#include "diagnostics/log_texts.hpp"

namespace tv::app {

std::string library_search_refusal_text(unsigned long windows_error) {
  return "无法将程序库的加载限定在系统目录；" + diagnostics::system_error_text(static_cast<std::int32_t>(windows_error)) +
         "。助手已停止启动，请安装 Windows 更新后重试";
}

}  // namespace tv::app
