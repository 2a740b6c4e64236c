#pragma once
// Symbolic links for the tests under Wine: Wine cannot make one itself, but a Linux
// symbolic link made beside its files shows to Windows programs as a reparse point
// (a link to a directory as directory + reparse point, 0x410).
#include <filesystem>

namespace tv::test {

// A Linux symbolic link at `link` to `target` (Windows paths of this prefix), made
// by the system's ln and removed by rm when the owner goes: Windows calls cannot
// remove it, and a folder that still holds one cannot be removed recursively.
// Declare it after the ScratchDir that holds it.
class UnixLink {
 public:
  UnixLink(const std::filesystem::path& target, const std::filesystem::path& link);
  ~UnixLink();
  UnixLink(const UnixLink&) = delete;
  UnixLink& operator=(const UnixLink&) = delete;

  [[nodiscard]] bool made() const { return made_; }
  // Removes the link now.
  void remove();

 private:
  std::filesystem::path link_;
  bool made_ = false;
};

}  // namespace tv::test
