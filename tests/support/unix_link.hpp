#pragma once
// Links that Wine can show: CreateSymbolicLinkW does nothing under Wine, and
// junctions cannot be made there, but a Linux symbolic link made outside Wine
// appears to Windows programs (a link to a directory as a directory reparse point,
// a link to a file as the plain file it points to).
#include <filesystem>
#include <string>

namespace tv::test {

// The Linux path behind a Windows path of the Wine prefix.
[[nodiscard]] std::string unix_path_of(const std::filesystem::path& path);

// A Linux symbolic link, removed again when the owner goes out of scope (declare it
// after the ScratchDir it lives in: the scratch folder's clean-up does not expect
// links).
class UnixLink {
 public:
  // Makes `link` point to `target`, which must exist; throws when no link was made.
  UnixLink(const std::filesystem::path& target, const std::filesystem::path& link);
  ~UnixLink();
  UnixLink(const UnixLink&) = delete;
  UnixLink& operator=(const UnixLink&) = delete;

  // Whether the link is still in place (true until `remove`).
  [[nodiscard]] bool made() const { return made_; }
  // Removes the link now and waits until it is gone.
  void remove();

 private:
  std::filesystem::path link_;
  std::string unix_link_;
  bool made_ = false;
};

// Runs a shell command line of the Linux side and waits for it.
void run_unix_shell(const std::string& command);

}  // namespace tv::test
