// Process entry of tessarin-velowyn.exe: chooses the role from the command line.
#include <windows.h>

#include <vector>

#include "app/role.hpp"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const tv::app::Role role = tv::app::choose_role(arguments.data(), arguments.size());
  (void)role;
  return 0;
}
