/*
 * Converts between activation data and text without calling COM or looking at processes. The
 * functions share no state, and input they cannot accept comes back as an error text or an empty
 * optional.
 */
#include <nlohmann/json.hpp>

#include <cstdio>

#include "diagnostics/text_encoding.hpp"
#include "diagnostics/windows_path.hpp"
#include "windows_activation/activation.hpp"
#include "windows_app/strict_json.hpp"

namespace tv::windows_activation {

std::string activation_failure_text(std::string_view stage, std::int32_t hresult) {
  // Room for eight digits and the terminator. The unsigned cast gives a negative HRESULT its bit
  // pattern: -2147467259 prints as 80004005.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(static_cast<std::uint32_t>(hresult)));
  std::string text = "Windows 官方应用激活失败（";
  text += stage;
  text += "，HRESULT 0x";
  text += hex;
  text += "）。请检查 Microsoft Store、应用注册和依赖状态后重试";
  return text;
}

std::expected<std::vector<std::uint32_t>, std::string> parse_process_ids(std::string_view output) {
  const auto document = windows_app::read_strict_json(output, 2);
  if (!document || !document->is_array()) return std::unexpected(std::string(text_process_answer_malformed));
  std::vector<std::uint32_t> ids;
  ids.reserve(document->size());
  for (const auto& element : *document) {
    const auto id = windows_app::as_uint32(element);
    // One bad element rejects the whole list, so a caller never gets a partial one.
    if (!id) return std::unexpected(std::string(text_process_answer_malformed));
    ids.push_back(*id);
  }
  // Checked after the elements, so an oversized list with a bad id is reported as malformed; 512
  // ids pass, 513 fail.
  if (ids.size() > process_id_limit) return std::unexpected(std::string(text_process_answer_too_many));
  return ids;
}

std::optional<std::wstring> app_process_name(std::wstring_view expected_path) {
  diagnostics::WindowsPath path = diagnostics::split_windows_path(expected_path);
  // "." components do not name anything: "C:\Apps\." names "Apps".
  while (!path.components.empty() && path.components.back().kind == diagnostics::PathComponentKind::current_dir)
    path.components.pop_back();
  if (path.components.empty() || path.components.back().kind != diagnostics::PathComponentKind::name) return std::nullopt;
  std::wstring name = path.components.back().text;
  // The extension is what follows the last dot; a name that starts with its only
  // dot (".exe") is all stem, as a file-stem rule reads it.
  if (const auto dot = name.rfind(L'.'); dot != std::wstring::npos && dot != 0) name.resize(dot);
  // Checked after the cut, so only the part returned has to be valid UTF-16.
  if (name.empty() || !diagnostics::valid_utf16(name)) return std::nullopt;
  return name;
}

}  // namespace tv::windows_activation
