#pragma once
// The native file-open dialog (IFileOpenDialog), each request on a thread of its own.
#include <memory>

#include "shell/file_dialog.hpp"

namespace tv::shell {

[[nodiscard]] std::shared_ptr<FileDialogFacility> make_native_file_dialog();

}  // namespace tv::shell
