// The tool PATH values. The user's Path is merged with the same split and join
// rule as every other PATH of the program, directly in the registry: entries are
// compared one by one, without regard to case, with trailing separators and, for
// a REG_EXPAND_SZ value, environment references as Windows reads them.
#include <windows.h>

#include <array>
#include <vector>

#include "diagnostics/log.hpp"
#include "diagnostics/text_encoding.hpp"
#include "runtime/path_list.hpp"
#include "runtime/tool_discovery.hpp"
#include "runtime/tool_path.hpp"

namespace tv::runtime {
namespace {

namespace dg = diagnostics;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

std::expected<std::vector<ToolProbe>, std::string> discover_all(const ToolPaths& record,
                                                                const std::optional<std::wstring>& path_value) {
  auto found = discover_tools(record, path_value, run_tool_process);
  std::vector<ToolProbe> probes;
  for (std::size_t index = 0; index < found.size(); ++index) {
    if (!found[index]) return fail(std::string(tool_ids[index]) + " 工具能力不可用，请重新准备环境");
    probes.push_back(std::move(*found[index]));
  }
  return probes;
}

// Windows's own comparison of names without case (ordinal, upper-case table).
bool same_ignoring_case(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The entry with its %NAME% references replaced as Windows does when it reads a
// REG_EXPAND_SZ value; the entry itself when expansion fails.
std::wstring expanded(std::wstring_view entry) {
  const std::wstring source(entry);
  std::wstring buffer(source.size() + 64, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD length = ExpandEnvironmentStringsW(source.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return source;
    if (length <= buffer.size()) {
      buffer.resize(length - 1);
      return buffer;
    }
    buffer.resize(length);
  }
  return source;
}

EntryComparison windows_comparison(bool expand_existing) {
  EntryComparison comparison;
  comparison.existing_key = [expand_existing](std::wstring_view entry) {
    return normalize_path_entry(expand_existing ? expanded(entry) : std::wstring(entry));
  };
  comparison.addition_key = [](std::wstring_view entry) { return normalize_path_entry(entry); };
  comparison.same = same_ignoring_case;
  return comparison;
}

class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() {
    if (key_) RegCloseKey(key_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  HKEY* out() { return &key_; }
  [[nodiscard]] HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// The user's Path value merged with the directories and written back when it
// changed. False on any failure; the value is then left as it was.
bool merge_user_path(std::wstring_view directories) {
  RegistryKey key;
  const std::wstring subkey(user_environment_key());
  if (RegCreateKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, key.out(), nullptr) != ERROR_SUCCESS)
    return false;

  DWORD type = 0, size = 0;
  std::wstring old_value;
  LSTATUS status = RegQueryValueExW(key.get(), L"Path", nullptr, &type, nullptr, &size);
  if (status == ERROR_FILE_NOT_FOUND) {
    type = REG_EXPAND_SZ;
  } else if (status != ERROR_SUCCESS) {
    return false;
  } else {
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    // Read without expanding references; the value may change in between.
    for (int attempt = 0; attempt < 4; ++attempt) {
      std::vector<BYTE> data(size + sizeof(wchar_t));
      DWORD read_size = size;
      status = RegQueryValueExW(key.get(), L"Path", nullptr, &type, data.data(), &read_size);
      if (status == ERROR_MORE_DATA) {
        size = read_size;
        continue;
      }
      if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
      old_value.assign(reinterpret_cast<const wchar_t*>(data.data()), read_size / sizeof(wchar_t));
      while (!old_value.empty() && old_value.back() == L'\0') old_value.pop_back();
      break;
    }
    if (status != ERROR_SUCCESS) return false;
  }

  const auto merged = merge_path_entries(old_value, directories, windows_comparison(type == REG_EXPAND_SZ));
  if (!merged) return false;
  if (*merged == old_value) return true;
  const auto bytes = static_cast<DWORD>((merged->size() + 1) * sizeof(wchar_t));
  return RegSetValueExW(key.get(), L"Path", 0, type, reinterpret_cast<const BYTE*>(merged->c_str()), bytes) ==
         ERROR_SUCCESS;
}

}  // namespace

std::expected<std::wstring, std::string> compose_tool_path(const ToolPaths& record) {
  const auto path_value = process_path_value();
  auto probes = discover_all(record, path_value);
  if (!probes) return std::unexpected(probes.error());
  return join_tool_path(*probes, path_value);
}

std::expected<std::wstring, std::string> verified_tool_directories(const ToolPaths& record) {
  auto probes = discover_all(record, process_path_value());
  if (!probes) return std::unexpected(probes.error());
  return join_tool_path(*probes, std::nullopt);
}

std::expected<void, std::string> update_user_path(std::wstring_view directories) {
  if (!dg::valid_utf16(directories)) return fail("工具路径编码无效");
  if (directories.empty()) return {};
  if (directories.find(L'\0') != std::wstring_view::npos) return fail("工具路径无效");

  const std::wstring process_path = process_path_value().value_or(std::wstring());
  if (!dg::valid_utf16(process_path)) return fail("当前 PATH 编码无效，未更改环境");
  const auto new_process_path = merge_path_entries(process_path, directories, windows_comparison(false));
  if (!new_process_path) return fail("工具路径无效");

  if (!merge_user_path(directories)) return fail("无法保存当前用户工具路径，请重试");

  SetEnvironmentVariableW(L"PATH", new_process_path->c_str());
  SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"), SMTO_ABORTIFHUNG,
                      2000, nullptr);
  return {};
}

void log_persistent_tool_path(std::string_view outcome) { dg::log_stage("persistent_tool_path", outcome); }

}  // namespace tv::runtime
