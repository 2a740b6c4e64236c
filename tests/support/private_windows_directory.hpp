#pragma once
// Stands in for a Remote Desktop session host, which answers GetWindowsDirectoryW
// in a program not marked as aware of it with a Windows folder of the user's own:
// while an owner lives, this test program's import of GetWindowsDirectoryW (used by
// the code under test linked into it) answers `folder`. GetSystemWindowsDirectoryW
// keeps the system's answer, as on such a host.
#include <cstdint>
#include <filesystem>
#include <string>

namespace tv::test {

class PrivateWindowsDirectory {
 public:
  explicit PrivateWindowsDirectory(const std::filesystem::path& folder);
  ~PrivateWindowsDirectory();
  PrivateWindowsDirectory(const PrivateWindowsDirectory&) = delete;
  PrivateWindowsDirectory& operator=(const PrivateWindowsDirectory&) = delete;

 private:
  std::uintptr_t* slot_;
  std::uintptr_t earlier_;
};

}  // namespace tv::test
