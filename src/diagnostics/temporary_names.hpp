#pragma once
// Names and places of temporary files and directories: the system's temporary
// folder and random names drawn from the system's generator.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tv::diagnostics::win32 {

// The system's temporary folder with its trailing separator: GetTempPath2W where
// the system has it (a process running as SYSTEM then gets a folder of its own),
// GetTempPathW elsewhere. Empty when the folder cannot be read.
[[nodiscard]] std::filesystem::path temporary_folder();

// `count` random ASCII letters or digits, each drawn without bias; none when the
// system's generator fails.
[[nodiscard]] std::optional<std::wstring> random_letters(std::size_t count);

// `byte_count` random bytes as lower-case hexadecimal digits; none when the
// system's generator fails.
[[nodiscard]] std::optional<std::wstring> random_hex(std::size_t byte_count);

// Deletes a directory and everything in it without following links: a link,
// junction or other reparse point inside (or the path itself, when it is one) is
// removed as an entry of its own, so that nothing outside the tree is touched.
// Read-only files are deleted too. True when the directory is gone.
[[nodiscard]] bool remove_tree(const std::wstring& directory);

// Deletes everything in a directory as `remove_tree` does, the directory itself
// left; for a directory known to be a plain one (held open and checked). True when
// it is empty afterwards.
[[nodiscard]] bool remove_contents(const std::wstring& directory);

// A new directory in a folder, named by a prefix and six random letters or digits,
// removed with its contents (by `remove_tree`) when its owner goes. A failed
// removal is tried again for up to two seconds: the system may release an ended
// child's hold on its working directory a moment after the child is gone.
class RandomDirectory {
 public:
  RandomDirectory() = default;
  RandomDirectory(const RandomDirectory&) = delete;
  RandomDirectory& operator=(const RandomDirectory&) = delete;
  ~RandomDirectory();

  // False when no new directory could be made (after 16 names already taken).
  [[nodiscard]] bool create(const std::filesystem::path& folder, std::wstring_view prefix);
  [[nodiscard]] const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

}  // namespace tv::diagnostics::win32
