/*
 * Prepares what CreateProcessW needs for a windowless child: a sorted environment block, a quoted
 * command line and a list that limits the inherited handles. The block from environment_block goes
 * into ChildStart, which start_child_process then consumes. On success the caller receives open
 * process and thread handles and must see to their release, which ChildProcess can take over.
 */
#include <algorithm>

#include "diagnostics/child_process_win32.hpp"
#include "diagnostics/system_process_text.hpp"

namespace tv::diagnostics::win32 {
namespace {

// "PATH=x" gives "PATH" and "=C:=C:\work" gives "=C:".
std::wstring_view variable_name(std::wstring_view entry) {
  // Names such as "=C:" begin with '='; the separator is the next one.
  const auto equals = entry.find(L'=', 1);
  return entry.substr(0, equals == std::wstring_view::npos ? entry.size() : equals);
}

}  // namespace

int compare_environment_names(std::wstring_view a, std::wstring_view b) {
  // CompareStringOrdinal answers 1, 2 or 3 for less, equal or greater; taking away CSTR_EQUAL,
  // which is 2, leaves the sign callers test.
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) - CSTR_EQUAL;
}

std::wstring environment_block(const std::vector<std::wstring_view>& removed,
                               const std::vector<std::pair<std::wstring, std::wstring>>& set) {
  std::vector<std::wstring> entries;
  if (LPWCH block = GetEnvironmentStringsW()) {
    // The block is a row of zero-terminated strings closed by an empty one; each is copied before
    // the block is freed.
    for (LPWCH entry = block; *entry; entry += wcslen(entry) + 1) entries.emplace_back(entry);
    FreeEnvironmentStringsW(block);
  }
  const auto drop = [&](std::wstring_view name) {
    std::erase_if(entries, [&](const std::wstring& entry) { return compare_environment_names(variable_name(entry), name) == 0; });
  };
  for (const auto name : removed) drop(name);
  // Runs after the removals, so a name in both lists ends up set; dropping before adding lets the
  // last of repeated names win.
  for (const auto& [name, value] : set) {
    drop(name);
    entries.push_back(name + L"=" + value);
  }
  // Sorts by name alone, since in whole entries the "=" and the value would take part in the
  // order.
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return compare_environment_names(variable_name(a), variable_name(b)) < 0;
  });
  std::wstring joined;
  for (const auto& entry : entries) {
    joined += entry;
    joined.push_back(L'\0');
  }
  // The extra zero after the last entry's own terminator ends the block.
  joined.push_back(L'\0');
  return joined;
}

std::expected<PROCESS_INFORMATION, IoError> start_child_process(ChildStart start) {
  // Each handle once: the list refuses a handle named twice.
  std::vector<HANDLE> inherited;
  for (HANDLE handle : {start.input, start.output, start.error})
    if (std::find(inherited.begin(), inherited.end(), handle) == inherited.end()) inherited.push_back(handle);
  SIZE_T list_size = 0;
  // This first call is expected to fail; it only reports the size the list needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<std::uint64_t> storage((list_size + 7) / 8);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &list_size)) return std::unexpected(last_error());
  // Declared after the storage and the handle vector, so it is destroyed before them: the
  // attribute list lives in the one and points to the other.
  struct ListDeleter {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListDeleter() { DeleteProcThreadAttributeList(list); }
  } delete_list{attributes};
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                 inherited.size() * sizeof(HANDLE), nullptr, nullptr))
    return std::unexpected(last_error());

  STARTUPINFOEXW startup{};
  // The size of the extended structure, which EXTENDED_STARTUPINFO_PRESENT requires.
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = start.input;
  startup.StartupInfo.hStdOutput = start.output;
  startup.StartupInfo.hStdError = start.error;
  startup.lpAttributeList = attributes;

  std::wstring line = quote_command_argument(start.program);
  for (const auto& argument : start.arguments) {
    line.push_back(L' ');
    line += quote_command_argument(argument);
  }
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, hence the mutable buffer. Inheritance must be
  // on for the handle list to work.
  if (!CreateProcessW(start.program.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                      start.environment.data(), start.working_directory, &startup.StartupInfo, &info))
    return std::unexpected(last_error());
  return info;
}

}  // namespace tv::diagnostics::win32
