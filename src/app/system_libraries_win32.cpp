// The delay-load hook of the program: the loader's helper asks it first for each
// delay-loaded library, and it loads that library (and what that one imports) from
// the system directory by name. It is a constant of the program, in effect before
// any code of it runs, global constructors included.
#include <windows.h>
#include <delayimp.h>

#include "app/system_libraries.hpp"

namespace {

FARPROC WINAPI load_from_the_system_directory(unsigned notification, PDelayLoadInfo info) {
  if (notification != dliNotePreLoadLibrary) return nullptr;
  HMODULE library = LoadLibraryExA(info->szDll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!library) {
    // Left to the helper, a failure here would be followed by a load that searches
    // the program's folder. A system library that is not in the system directory
    // fails the call as a missing library does.
    PDelayLoadInfo failed = info;
    failed->dwLastError = GetLastError();
    const ULONG_PTR argument = reinterpret_cast<ULONG_PTR>(&failed);
    RaiseException(VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND), 0, 1, &argument);
  }
  return reinterpret_cast<FARPROC>(library);
}

}  // namespace

// The helper's notification hook (declared by delayimp.h, const with some toolsets).
decltype(__pfnDliNotifyHook2) __pfnDliNotifyHook2 = load_from_the_system_directory;

namespace tv::app {

std::expected<void, unsigned long> load_libraries_from_the_system_directory_only() {
  DWORD search = LOAD_LIBRARY_SEARCH_SYSTEM32;
#ifdef TV_SYSTEM_LIBRARIES_TEST_SEAM
  // The test build's program can be made to ask for a search Windows refuses, so
  // that its refusal path runs with a real Windows error.
  if (GetEnvironmentVariableW(L"TV_TEST_LIBRARY_SEARCH_REFUSED", nullptr, 0) != 0) search = 0;
#endif
  if (!SetDefaultDllDirectories(search)) return std::unexpected(GetLastError());
  return {};
}

}  // namespace tv::app
