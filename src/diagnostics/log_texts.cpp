/*
 * Turns write errors, step stages and event records into text, without touching files or keeping
 * state between calls. file_failure_message builds on the others: it joins the label, the code
 * clause and the advice, all drawn from one record. Errors without an OS code get a wording of
 * their own or lose the code clause.
 */
#include "diagnostics/log_texts.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include "diagnostics/operation_log.hpp"

namespace tv::diagnostics {

std::string process_write_failure_text(const IoError& error) {
  if (!error.os_code) return "log_write_failed_os_None";
  return "log_write_failed_os_Some(" + std::to_string(*error.os_code) + ")";
}

std::string operation_write_failure_text(const IoError& error) {
  if (!error.os_code) return "写入本地日志失败";
  return "写入本地日志失败（系统错误 " + std::to_string(*error.os_code) + "）";
}

std::string_view file_step_label(std::string_view stage) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> labels{{
      {"resolve_user", "识别当前用户"},
      {"replace_file", "替换文件"},
      {"replace_private", "替换文件"},
      {"sync_temporary", "持久保存临时文件"},
      {"write_temporary", "写入临时文件"},
      {"create_directory", "创建目录"},
      {"create_temporary", "创建临时文件"},
      {"protect_temporary", "设置私有文件权限"},
      {"prepare_private_acl", "准备文件权限"},
  }};
  for (auto [name, label] : labels)
    if (name == stage) return label;
  // The fallback is a view of the argument itself, so it lives only as long as the caller's text.
  return stage;
}

std::string_view file_step_advice(const Event& record) {
  // Read-only is tested before the code, so a read-only file gets this advice even when the code
  // is 5.
  if (record.file && record.file->readonly == true) return "文件为只读，请解除该文件的只读属性后重试";
  switch (record.os_error.value_or(0)) {
    case 2: case 3: return "目标文件或目录不存在，请重新连接";
    case 5: case 13: return "文件权限受限或仍被其他程序占用，请保存任务并关闭官方 Codex 后重试；仍失败时导出诊断";
    case 32: case 33: return "文件正被其他程序占用，请保存任务并关闭官方 Codex 后重试";
    case 39: case 112: return "磁盘空间不足，请释放空间后重试";
    case 206: return "配置路径过长，请检查自定义 CODEX_HOME";
    default: return "保存未完成，请重试；仍失败时导出详细诊断";
  }
}

std::string system_error_text(std::int32_t code) {
  static constexpr char hex[] = "0123456789ABCDEF";
  const auto bits = static_cast<std::uint32_t>(code);
  std::string digits(8, '0');
  // The lowest four bits go to the last digit: code 112 is 0x70, so index 7 gets 0, index 6 gets
  // 7, and the text ends in 0x00000070.
  for (int i = 0; i < 8; ++i) digits[static_cast<std::size_t>(7 - i)] = hex[(bits >> (4 * i)) & 0xF];
  return "系统错误 " + std::to_string(code) + " / 0x" + digits;
}

std::string file_failure_message(const Event& record) {
  std::string text = record.target ? *record.target : std::string("官方配置");
  text += "：";
  text += file_step_label(record.stage);
  text += "失败";
  if (record.os_error) text += "；" + system_error_text(*record.os_error);
  text += "。";
  text += file_step_advice(record);
  return text;
}

std::string operation_log_hint(const OperationLog& log) {
  // One failed write during the operation is enough to replace the export hint, even if later
  // records were written.
  if (!log.last_write_failure()) return "；详细步骤已记录，可导出诊断";
  return "；" + *log.last_write_failure();
}

}  // namespace tv::diagnostics
