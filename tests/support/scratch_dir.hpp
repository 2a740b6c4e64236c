#pragma once
// A fresh, uniquely named folder for one test, removed with everything in it when
// the owner goes out of scope.
#include <filesystem>
#include <string>

namespace tv::test {

class ScratchDir {
 public:
  // Under the Windows temporary folder, or under a given parent.
  explicit ScratchDir(const std::string& prefix = "tv-test");
  ScratchDir(const std::filesystem::path& parent, const std::string& prefix);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Whole-file helpers for test fixtures.
[[nodiscard]] std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace tv::test
