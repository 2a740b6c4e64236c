// Facts of a file for a log record, read without following a final link; the
// record's label of a path; the id of this process.
#include <windows.h>

#include "diagnostics/current_process.hpp"
#include "diagnostics/event.hpp"
#include "diagnostics/text_encoding.hpp"
#include "diagnostics/win32_handle.hpp"
#include "diagnostics/windows_path.hpp"

namespace tv::diagnostics {

FileFacts collect_file_facts(const std::filesystem::path& path) {
  FileFacts facts;
  const auto metadata = win32::entry_metadata(path.native());
  if (!metadata) {
    facts.metadata_error = static_cast<std::int32_t>(metadata.error());
    return facts;
  }
  facts.exists = true;
  facts.readonly = (metadata->dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  facts.bytes = (static_cast<std::uint64_t>(metadata->nFileSizeHigh) << 32) | metadata->nFileSizeLow;
  facts.windows_attributes = metadata->dwFileAttributes;
  return facts;
}

std::string target_label(const std::filesystem::path& path) {
  return target_label_of_name(utf16_to_utf8_lossy(final_name(path.native())));
}

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

}  // namespace tv::diagnostics
