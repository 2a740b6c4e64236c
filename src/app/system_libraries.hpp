#pragma once
// Where the program's libraries come from. The program runs elevated, as the
// installation worker, from whatever folder the user put it in, and Windows looks
// for a library named without a path in the program's folder first. So the
// program's imports that are no KnownDLLs are delay-loaded (cmake/
// DelayLoadedSystemLibraries.cmake) and loaded by this file's hook from the system
// directory, and every other library loaded by name in the process is looked for
// there alone.

#include <expected>

namespace tv::app {

// From now on a library loaded by a name without a path (by libgcrypt, by a system
// library, by anyone in the process) is looked for in the system directory only.
// The first thing the process does, in either role. Gives the Windows error when
// the search could not be narrowed: the process must then not go on.
[[nodiscard]] std::expected<void, unsigned long> load_libraries_from_the_system_directory_only();

}  // namespace tv::app
