// Probes of candidate tools, discovery in the record and on PATH, and the scan of a
// component directory. A candidate that cannot run, answers wrongly or lies in a
// forbidden place is simply not accepted.
#include <windows.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>

#include "diagnostics/text_encoding.hpp"
#include "diagnostics/win32_handle.hpp"
#include "diagnostics/windows_path.hpp"
#include "runtime/path_list.hpp"
#include "runtime/tool_discovery.hpp"
#include "runtime/tool_probe_rules.hpp"
#include "runtime/tool_record_files.hpp"

namespace tv::runtime {
namespace {

namespace dg = diagnostics;
using files::EntryKind;

std::wstring widen(std::string_view utf8) { return dg::utf8_to_utf16_lossy(utf8); }

// Inside the managed root (when one is given) and existing.
bool allowed(const std::wstring& path, const std::optional<std::wstring>& root) {
  // An error from the check and a plain false both mean not allowed. Without a root, existence is
  // the sole condition.
  if (root) {
    const auto inside = check_managed_tool_path(*root, path);
    if (!inside || !*inside) return false;
  }
  return files::followed_kind(path) != EntryKind::missing;
}

// The probe's directory list, with the add rule of the probes.
class DirectoryList {
 public:
  explicit DirectoryList(std::optional<std::wstring> root) : root_(std::move(root)) {}

  // Skips the checks of `add`; `probe_tool` calls it once, first, with the directory of an
  // executable it has already checked, so that directory heads the PATH order.
  void start_with(std::wstring directory) { list_.push_back(std::move(directory)); }

  // An existing directory, inside the managed root when checked; a directory
  // already listed is not added again and counts as added.
  [[nodiscard]] bool add(const std::wstring& directory, bool check_root = true) {
    if (files::followed_kind(directory) != EntryKind::directory) return false;
    // `check_root` is false for the link target's directory in `probe_tool`; there the executable
    // itself has already passed the root check.
    if (check_root && root_) {
      const auto inside = check_managed_tool_path(*root_, directory);
      if (!inside || !*inside) return false;
    }
    // A duplicate must report true because callers take false as a refusal. When npm lies beside
    // node.exe, its directory is already listed by `start_with`, and a false here would reject
    // that npm.
    for (const auto& present : list_)
      if (dg::windows_paths_equal(present, directory)) return true;
    list_.push_back(directory);
    return true;
  }

  // Empties the list into the result, so it belongs at the end of a probe.
  [[nodiscard]] std::vector<std::wstring> take() { return std::move(list_); }

 private:
  std::optional<std::wstring> root_;
  std::vector<std::wstring> list_;
};

// Git's exec-path directory and the `mingw64/bin` and `usr/bin` folders of its
// installation.
bool add_git_directories(const std::wstring& executable, const std::optional<std::wstring>& canonical_directory,
                         const std::optional<std::wstring>& root, const ToolRunner& runner, DirectoryList& list) {
  const auto exec_path = runner(executable, {L"--exec-path"});
  if (!exec_path) return false;
  const std::wstring exec_directory = widen(*exec_path);
  // Git cannot do without its exec-path directory, so a relative, missing or out-of-root answer
  // rejects this Git instead of being skipped.
  if (!dg::windows_path_is_absolute(exec_directory) || files::followed_kind(exec_directory) != EntryKind::directory ||
      !allowed(exec_directory, root) || !list.add(exec_directory))
    return false;
  // Both the path as given and the link target can lead to the installation, so the folders are
  // looked for from each.
  std::vector<std::wstring> bases;
  if (auto own = parent_directory(executable)) bases.push_back(*own);
  if (canonical_directory) bases.push_back(*canonical_directory);
  for (const auto& base : bases) {
    const auto installation = parent_directory(base);
    if (!installation) continue;
    for (const wchar_t* folder : {L"mingw64\\bin", L"usr\\bin"}) {
      const std::wstring directory = join_path(*installation, folder);
      // A folder that does not exist is passed over, but one that exists and is refused by the
      // list rejects the whole tool.
      if (files::followed_kind(directory) != EntryKind::directory) continue;
      if (!list.add(directory)) return false;
    }
  }
  return true;
}

// The first npm beside Node.js that works.
bool add_npm(const std::wstring& executable, const std::wstring& canonical, const std::optional<std::wstring>& root,
             const ToolRunner& runner, DirectoryList& list) {
  // A candidate that fails a check gives way to the next one; Node.js is refused only when the
  // list runs out.
  for (const auto& [cli, directory] : locate_npm_cli(executable, canonical)) {
    if (files::followed_kind(cli) != EntryKind::file || !allowed(cli, root)) continue;
    // The package directory is two levels above the script: `...\npm\bin\npm-cli.js` leads to
    // `...\npm`, where package.json must name npm.
    const auto bin = parent_directory(cli);
    const auto package = bin ? parent_directory(*bin) : std::nullopt;
    if (!package) continue;
    const std::wstring package_json = join_path(*package, L"package.json");
    if (!allowed(package_json, root)) continue;
    // The limit is so high that in practice the whole file is read.
    const auto bytes = files::read_file_bounded(package_json, std::numeric_limits<std::uint64_t>::max() - 1);
    if (!bytes || !is_npm_package_json(*bytes)) continue;
    if (!dg::valid_utf16(cli)) continue;
    // Runs the script with the very node.exe being probed, which shows that the two work together;
    // npm.cmd itself is not run.
    const auto version = runner(executable, {cli, L"--version"});
    if (!version || !npm_version_accepted(*version)) continue;
    // The directory goes on a PATH, where npm is started through npm.cmd, so a working script
    // without that file is not enough.
    const std::wstring npm_cmd = join_path(directory, L"npm.cmd");
    if (files::followed_kind(npm_cmd) != EntryKind::file || !allowed(npm_cmd, root)) continue;
    if (!list.add(directory)) continue;
    return true;
  }
  return false;
}

// `venv` and a way to get pip, and the scripts directory when it exists.
bool add_python_runtime(const std::wstring& executable, const std::optional<std::wstring>& root, const ToolRunner& runner,
                        DirectoryList& list) {
  // `-I` keeps the caller's Python variables and user packages out of the answer, and `-B` keeps
  // the run from writing bytecode files.
  const auto output = runner(executable, {L"-I", L"-B", L"-c", widen(python_marker_script())});
  if (!output) return false;
  const auto marker = read_python_marker(*output);
  if (!marker || !marker->venv) return false;
  // In a managed copy the files of venv, ensurepip and pip must all lie under the root, so a
  // Python that borrows them from elsewhere is refused. Without a root the origins are not looked
  // at.
  if (root) {
    if (!marker->origins) return false;
    for (const auto& origin : *marker->origins)
      if (!allowed(widen(origin), root)) return false;
  }
  // The marker only says that pip can be located; running it shows that it starts. A broken pip is
  // still acceptable when ensurepip can install one.
  bool pip_works = false;
  if (marker->pip) {
    const auto pip = runner(executable, {L"-I", L"-B", L"-m", L"pip", L"--version"});
    pip_works = pip && pip->starts_with("pip ");
  }
  if (!(pip_works || marker->ensurepip.value_or(false))) return false;
  if (!marker->scripts) return false;
  const std::wstring scripts = widen(*marker->scripts);
  if (!dg::windows_path_is_absolute(scripts)) return false;
  // A scripts directory that does not exist yet is no failure: the tool is accepted and the
  // directory is left out of the list.
  if (files::followed_kind(scripts) == EntryKind::missing) return true;
  return list.add(scripts);
}

}  // namespace

// Lists pairs of a possible npm script and the directory that would go on the PATH, in order of
// preference. The first two forms are built without a look at the disk, so `add_npm` checks them.
// `C:\node\node.exe` yields `C:\node\node_modules\npm\bin\npm-cli.js`, then
// `C:\lib\node_modules\npm\bin\npm-cli.js`, both paired with `C:\node`.
std::vector<std::pair<std::wstring, std::wstring>> locate_npm_cli(const std::wstring& executable,
                                                                  const std::wstring& canonical_path) {
  std::vector<std::wstring> directories;
  const auto own = parent_directory(executable);
  if (own) directories.push_back(*own);
  // The prefix is removed for the comparison alone; otherwise an executable reached without a link
  // could have its own directory listed twice.
  if (const auto canonical = parent_directory(canonical_path);
      canonical && !(own && dg::windows_paths_equal(without_verbatim_prefix(*canonical), *own)))
    directories.push_back(*canonical);

  std::vector<std::pair<std::wstring, std::wstring>> candidates;
  for (const auto& directory : directories) {
    candidates.emplace_back(join_path(directory, L"node_modules\\npm\\bin\\npm-cli.js"), directory);
    if (const auto parent = parent_directory(directory))
      candidates.emplace_back(join_path(*parent, L"lib\\node_modules\\npm\\bin\\npm-cli.js"), directory);
    // Covers an npm.cmd that is a link straight to the script; an ordinary npm.cmd resolves to a
    // different final name and adds nothing.
    if (const auto target = files::canonical_path(join_path(directory, L"npm.cmd"));
        target && dg::final_name(*target) == L"npm-cli.js")
      candidates.emplace_back(*target, directory);
  }
  return candidates;
}

// The path checks come first, so nothing is started from a place that is not accepted. Then the
// version text is checked, and last the extra abilities that git, node and python need.
std::optional<ToolProbe> probe_tool(const std::wstring& executable, std::string_view id,
                                    const std::optional<std::wstring>& managed_root, const ToolRunner& runner) {
  if (!is_tool_id(id)) return std::nullopt;
  if (!dg::windows_path_is_absolute(executable) || files::followed_kind(executable) != EntryKind::file ||
      is_store_app_path(executable))
    return std::nullopt;
  if (managed_root) {
    const auto inside = check_managed_tool_path(*managed_root, executable);
    if (!inside || !*inside) return std::nullopt;
  }
  // The resolved path is tested again because a link elsewhere can lead to a store app.
  const auto canonical = files::canonical_path(executable);
  if (!canonical || is_store_app_path(*canonical)) return std::nullopt;
  const auto own_directory = parent_directory(executable);
  if (!own_directory) return std::nullopt;

  const auto version = runner(executable, {L"--version"});
  if (!version || !version_text_accepted(id, *version)) return std::nullopt;

  DirectoryList list(managed_root);
  list.start_with(*own_directory);
  // Reached through a link: the directory the executable really lies in as well.
  std::optional<std::wstring> canonical_directory;
  // If `C:\links\git.exe` leads to `D:\Git\cmd\git.exe`, the list starts with `C:\links`, followed
  // by the directory in `D:\Git\cmd`.
  if (const auto directory = parent_directory(*canonical);
      directory && !dg::windows_paths_equal(without_verbatim_prefix(*directory), *own_directory)) {
    if (!list.add(*directory, false)) return std::nullopt;
    canonical_directory = *directory;
  }

  // `rg` matches no branch: its version text and its own directory are enough.
  bool usable = true;
  if (id == "git") usable = add_git_directories(executable, canonical_directory, managed_root, runner, list);
  else if (id == "node") usable = add_npm(executable, *canonical, managed_root, runner, list);
  else if (id == "python") usable = add_python_runtime(executable, managed_root, runner, list);
  if (!usable) return std::nullopt;
  return ToolProbe{executable, list.take()};
}

// The recorded copy has precedence over the PATH. A recorded copy that fails its probe is no
// error; the search simply goes on.
std::optional<ToolProbe> discover_tool(const ToolPaths& record, std::string_view id,
                                       const std::optional<std::wstring>& path_value, const ToolRunner& runner) {
  if (!is_tool_id(id)) return std::nullopt;
  if (const auto entry = record.find(std::string(id)); entry != record.end()) {
    // An entry for which no version directory can be derived is not probed. The derived directory
    // becomes the managed root, so the tool may not reach outside its own version.
    if (const auto version_directory = managed_version_directory(entry->second, id))
      if (auto probe = probe_tool(entry->second, id, version_directory, runner)) return probe;
  }
  if (!path_value) return std::nullopt;
  // A probe starts processes, so a directory that the PATH names twice is not probed again.
  std::vector<std::wstring> tried;
  for (const auto& directory : split_path_list(*path_value)) {
    // A relative entry would depend on the current directory of the process.
    if (!dg::windows_path_is_absolute(directory) || is_store_app_path(directory)) continue;
    const auto parts = dg::parse_windows_path(directory);
    // `C:\a\..\b` is skipped even if `C:\b` holds a working tool.
    if (std::find(parts.components.begin(), parts.components.end(), L"..") != parts.components.end()) continue;
    // All names are tried in one directory before the next, so PATH order counts more than name
    // order.
    for (const auto& name : tool_executable_names(id)) {
      const std::wstring candidate = join_path(directory, name);
      if (std::any_of(tried.begin(), tried.end(), [&](const std::wstring& t) { return dg::windows_paths_equal(t, candidate); }))
        continue;
      tried.push_back(candidate);
      if (auto probe = probe_tool(candidate, id, std::nullopt, runner)) return probe;
    }
  }
  return std::nullopt;
}

std::optional<std::wstring> find_tool(const ToolPaths& record, std::string_view id) {
  auto probe = discover_tool(record, id, process_path_value(), run_tool_process);
  if (!probe) return std::nullopt;
  return std::move(probe->executable);
}

// Probes the tools side by side, with the first on the calling thread. Each probe writes only the
// elements of its own index, so the arrays need no lock. `runner` is called from several threads
// at once and must allow that.
std::array<std::optional<ToolProbe>, tool_ids.size()> discover_tools(const ToolPaths& record,
                                                                     const std::optional<std::wstring>& path_value,
                                                                     const ToolRunner& runner) {
  std::array<std::optional<ToolProbe>, tool_ids.size()> probes;
  std::array<std::exception_ptr, tool_ids.size()> failures;
  // Fetched on the calling thread and handed to each probe through `Use`.
  ToolRunMemo* const memo = ToolRunMemo::current();
  const auto probe = [&](std::size_t index) {
    const ToolRunMemo::Use shared(memo);
    // An exception that left a thread's function would end the process, so it is kept and thrown
    // again after the joins.
    try {
      probes[index] = discover_tool(record, tool_ids[index], path_value, runner);
    } catch (...) {
      failures[index] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(tool_ids.size() - 1);
  for (std::size_t index = 1; index < tool_ids.size(); ++index) {
    try {
      threads.emplace_back(probe, index);
    } catch (const std::system_error&) {
      probe(index);  // no thread to be had: this one on the calling thread
    }
  }
  probe(0);
  // The threads refer to local variables of this function, so all must end before the results are
  // read or an exception leaves it.
  for (std::thread& thread : threads) thread.join();
  // If several probes failed, the one with the lowest index is reported.
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
  return probes;
}

// Positions match `tool_ids`; a tool that was not found leaves its element empty.
std::array<std::optional<std::wstring>, tool_ids.size()> find_tools(const ToolPaths& record) {
  auto probes = discover_tools(record, process_path_value(), run_tool_process);
  std::array<std::optional<std::wstring>, tool_ids.size()> found;
  for (std::size_t index = 0; index < probes.size(); ++index)
    if (probes[index]) found[index] = std::move(probes[index]->executable);
  return found;
}

// Searches level by level, so a tool near the top wins over a deeper one. A failed probe moves on
// to the next name, while an unreadable directory or a link ends the scan with an error.
std::expected<ToolProbe, std::string> scan_component_directory(const std::wstring& component_directory,
                                                              std::string_view id, const ToolRunner& runner) {
  constexpr std::size_t probed_levels = 6;
  std::vector<std::wstring> level{component_directory};
  // The component directory is depth 0. Depths 0 to 5 are probed and listed, depth 6 is only
  // listed, and nothing deeper is visited.
  for (std::size_t depth = 0; depth <= probed_levels && !level.empty(); ++depth) {
    // Makes the choice independent of the order in which the file system lists entries. Comparing
    // components puts `a\z` before `a-b\c`; as plain strings they would be the other way round,
    // since `-` sorts before the backslash.
    std::sort(level.begin(), level.end(), [](const std::wstring& a, const std::wstring& b) {
      return dg::parse_windows_path(a).components < dg::parse_windows_path(b).components;
    });
    std::vector<std::wstring> next;
    for (const auto& directory : level) {
      // An error ends the scan, whereas a plain false skips just this directory.
      const auto exists = check_managed_tool_path(component_directory, directory);
      if (!exists) return std::unexpected(exists.error());
      if (!*exists) continue;
      // Directories found below the last probed level are still examined for links.
      if (depth < probed_levels) {
        for (const auto& name : tool_executable_names(id))
          if (auto probe = probe_tool(join_path(directory, name), id, component_directory, runner)) return std::move(*probe);
      }
      WIN32_FIND_DATAW entry{};
      const std::wstring pattern = join_path(directory, L"*");
      HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
      if (search == INVALID_HANDLE_VALUE) return std::unexpected(std::string("无法读取组件目录"));
      // Declared after the check for an invalid handle, it closes the search on each return below
      // and before the next directory.
      struct SearchCloser {
        HANDLE handle;
        ~SearchCloser() { FindClose(handle); }
      } closer{search};
      for (;;) {
        const std::wstring_view name = entry.cFileName;
        if (name != L"." && name != L"..") {
          const std::wstring child = join_path(directory, name);
          const auto metadata = dg::win32::entry_metadata(child);
          if (!metadata) return std::unexpected(std::string("无法检查组件目录项"));
          // Tested before the directory flag, so the scan never descends through a link, and one
          // link among the listed entries refuses the component.
          if (metadata->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            return std::unexpected(std::string("组件包含链接或重解析点"));
          if (metadata->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) next.push_back(child);
        }
        if (!FindNextFileW(search, &entry)) {
          // The call returns false at the end of the listing and on failure alike; the last error
          // tells them apart and must be read at once.
          if (GetLastError() == ERROR_NO_MORE_FILES) break;
          return std::unexpected(std::string("无法读取组件目录项"));
        }
      }
    }
    level = std::move(next);
  }
  return std::unexpected(std::string(id) + " 资源包缺少完整可用的工具能力");
}

}  // namespace tv::runtime
