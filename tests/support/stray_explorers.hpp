#pragma once
// Under Wine without a display the file manager's request starts an explorer.exe
// that stays. A test that reveals a file ends, as the owner below goes, the file
// managers that its own process started while the owner lived, and nothing else:
// not the prefix's desktop (an explorer.exe too, "/desktop", shared by every test
// process; once it is ended, the shell's window list it served stays dead for the
// prefix and every later reveal fails), not another test's file manager, and not a
// process that took the id of one that has ended: each process is judged and ended
// through the one handle opened when it was seen.
#include <windows.h>

#include <string_view>

namespace tv::test {

// Whether an explorer.exe command line starts the desktop ("/desktop", "/desktop=…").
[[nodiscard]] bool is_desktop_command_line(std::wstring_view command_line);

class StrayExplorers {
 public:
  StrayExplorers();
  ~StrayExplorers();
  StrayExplorers(const StrayExplorers&) = delete;
  StrayExplorers& operator=(const StrayExplorers&) = delete;

 private:
  FILETIME since_{};
};

}  // namespace tv::test
