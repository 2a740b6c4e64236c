// The reference of the footprint benchmark: a Windows program that writes one line
// to its standard output, as the product writes its page address, and then idles.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  static const char line[] = "ready\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, sizeof line - 1, &written, nullptr);
  Sleep(INFINITE);
  return 0;
}
