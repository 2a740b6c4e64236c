#pragma once
// The native file-open dialog facility. The caller hands it a request and a
// completion; the facility shows the dialog without blocking the event loop and
// calls the completion at most once, on a thread of its own, with the answer. A
// facility that cannot show the dialog drops the completion without calling it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tv::shell {

struct FileFilter {
  std::string name;                     // shown to the user, e.g. "Codex 安装包"
  std::vector<std::string> extensions;  // without dot, e.g. "msix"
};

// Open one existing file.
struct FileDialogRequest {
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::string> owner_window;  // label of the owner; none: not attached
};

struct DialogCancelled {};
struct DialogUrl {
  std::string url;
};
// Nothing chosen, a file path, or a URL.
using FileDialogAnswer = std::variant<DialogCancelled, std::filesystem::path, DialogUrl>;

using FileDialogCompletion = std::function<void(FileDialogAnswer)>;

class FileDialogFacility {
 public:
  virtual ~FileDialogFacility() = default;
  // Returns at once; may be called from any thread.
  virtual void pick_file(FileDialogRequest request, FileDialogCompletion completion) = 0;
};

}  // namespace tv::shell
