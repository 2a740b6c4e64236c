#include "shell/file_dialog_win32.hpp"

#include <windows.h>
#include <shobjidl.h>

#include <optional>
#include <string>
#include <vector>

#include "diagnostics/joined_threads.hpp"
#include "diagnostics/text_encoding.hpp"

namespace tv::shell {
namespace {

using diagnostics::utf8_to_utf16_lossy;

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (pointer_) pointer_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T** put() { return &pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

 private:
  T* pointer_ = nullptr;
};

class ComApartment {
 public:
  ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  [[nodiscard]] bool ok() const { return SUCCEEDED(result_); }

 private:
  HRESULT result_;
};

class TaskMemory {
 public:
  ~TaskMemory() { CoTaskMemFree(text_); }
  PWSTR* put() { return &text_; }
  [[nodiscard]] PCWSTR get() const { return text_; }

 private:
  PWSTR text_ = nullptr;
};

// Cancelled, a path, or nothing when the dialog could not be shown.
std::optional<FileDialogAnswer> show_open_dialog(const FileDialogRequest& request) {
  ComApartment apartment;
  if (!apartment.ok()) return std::nullopt;
  ComPtr<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                              reinterpret_cast<void**>(dialog.put())))) {
    return std::nullopt;
  }
  const std::wstring title = utf8_to_utf16_lossy(request.title);
  if (!title.empty() && FAILED(dialog->SetTitle(title.c_str()))) return std::nullopt;

  std::vector<std::wstring> names;
  std::vector<std::wstring> specs;
  for (const auto& filter : request.filters) {
    std::wstring spec;
    for (const auto& extension : filter.extensions) {
      if (!spec.empty()) spec += L';';
      spec += L"*." + utf8_to_utf16_lossy(extension);
    }
    names.push_back(utf8_to_utf16_lossy(filter.name));
    specs.push_back(spec);
  }
  std::vector<COMDLG_FILTERSPEC> filters;
  for (std::size_t i = 0; i < names.size(); ++i) filters.push_back({names[i].c_str(), specs[i].c_str()});
  if (!filters.empty() && FAILED(dialog->SetFileTypes(static_cast<UINT>(filters.size()), filters.data()))) {
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  if (SUCCEEDED(dialog->GetOptions(&options))) {
    dialog->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST);
  }

  const HRESULT shown = dialog->Show(nullptr);
  if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return FileDialogAnswer(DialogCancelled{});
  if (FAILED(shown)) return std::nullopt;
  ComPtr<IShellItem> item;
  if (FAILED(dialog->GetResult(item.put()))) return std::nullopt;
  TaskMemory path;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, path.put())) || !path.get()) return std::nullopt;
  return FileDialogAnswer(std::filesystem::path(path.get()));
}

class NativeFileDialog final : public FileDialogFacility {
 public:
  void pick_file(FileDialogRequest request, FileDialogCompletion completion) override {
    // The owner window is not used: the shell's windows are not native here.
    // Each request gets a joined thread; one whose dialog has closed is joined when
    // the next request comes. The owner is never destroyed: a dialog may wait for
    // the user until the process ends, which must not wait for it.
    static diagnostics::JoinedThreads& dialogs = *new diagnostics::JoinedThreads;
    // A request whose thread cannot start drops the completion unanswered, as a
    // dialog that cannot be shown does.
    (void)dialogs.start([request = std::move(request), completion = std::move(completion)] {
      auto answer = show_open_dialog(request);
      if (answer && completion) completion(std::move(*answer));
      // A dialog that could not be shown drops the completion unanswered.
    });
  }
};

}  // namespace

std::shared_ptr<FileDialogFacility> make_native_file_dialog() { return std::make_shared<NativeFileDialog>(); }

}  // namespace tv::shell
