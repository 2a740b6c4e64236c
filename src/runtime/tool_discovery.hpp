#pragma once
// Finding and probing the managed tools: the hermetic runner, the probe that
// decides whether one candidate executable is usable, discovery in the tool record
// and on PATH, and the scan of a freshly installed component directory.
#include <expected>
#include <functional>
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/tool_probe.hpp"
#include "runtime/tool_records.hpp"

namespace tv::runtime {

// Runs an executable with arguments and gives its trimmed standard output, or none.
using ToolRunner = std::function<std::optional<std::string>(const std::wstring& executable,
                                                            const std::vector<std::wstring>& arguments)>;

// While an instance lives on a thread, run_tool_process on that thread answers a
// run it already made (same executable, same arguments) with that run's result:
// one environment check looks at each tool from several of its checks, and the
// answers within one check cannot differ in any way that matters.
class ToolRunMemo {
 public:
  ToolRunMemo();
  ~ToolRunMemo();
  ToolRunMemo(const ToolRunMemo&) = delete;
  ToolRunMemo& operator=(const ToolRunMemo&) = delete;
  [[nodiscard]] static ToolRunMemo* current();
  std::mutex lock;  // guards `runs`: the tools are probed on threads that share the memo
  std::map<std::pair<std::wstring, std::vector<std::wstring>>, std::optional<std::string>> runs;

  // Makes `memo` (may be none) the current memo of this thread while it lives.
  class Use {
   public:
    explicit Use(ToolRunMemo* memo);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    ToolRunMemo* previous_;
  };

 private:
  ToolRunMemo* previous_;
};

// The hermetic runner: a fresh working directory, an environment without the
// user's Python, Node.js and Git settings, 5 s, the first 64 KiB of output; none
// when the tool cannot start, overruns, fails or its output cannot be read.
[[nodiscard]] std::optional<std::string> run_tool_process(const std::wstring& executable,
                                                          const std::vector<std::wstring>& arguments);

// A usable tool and what it brings to a PATH, or none. With a managed root, every
// path the probe accepts must lie inside it.
[[nodiscard]] std::optional<ToolProbe> probe_tool(const std::wstring& executable, std::string_view id,
                                                  const std::optional<std::wstring>& managed_root, const ToolRunner& runner);

// npm candidates beside a Node.js executable: (`npm-cli.js` path, directory).
[[nodiscard]] std::vector<std::pair<std::wstring, std::wstring>> locate_npm_cli(const std::wstring& executable,
                                                                                const std::wstring& canonical_path);

// The recorded managed copy first, then the PATH entries in order.
[[nodiscard]] std::optional<ToolProbe> discover_tool(const ToolPaths& record, std::string_view id,
                                                     const std::optional<std::wstring>& path_value,
                                                     const ToolRunner& runner);

// Discovery over the process PATH with the hermetic runner; the executable found.
[[nodiscard]] std::optional<std::wstring> find_tool(const ToolPaths& record, std::string_view id);

// Discovery of every tool of `tool_ids`, in that order. The four are probed at once
// on threads that share the caller's memo: each probe waits on the tool's own
// processes, which make up most of an environment check.
[[nodiscard]] std::array<std::optional<ToolProbe>, tool_ids.size()> discover_tools(
    const ToolPaths& record, const std::optional<std::wstring>& path_value, const ToolRunner& runner);
[[nodiscard]] std::array<std::optional<std::wstring>, tool_ids.size()> find_tools(const ToolPaths& record);

// The tool inside a component directory, up to six levels deep, breadth first.
[[nodiscard]] std::expected<ToolProbe, std::string> scan_component_directory(const std::wstring& component_directory,
                                                                            std::string_view id, const ToolRunner& runner);

// The process's PATH as the system holds it; none when unset.
[[nodiscard]] std::optional<std::wstring> process_path_value();

}  // namespace tv::runtime
