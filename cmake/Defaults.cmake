# Settings every target of the project shares: include root, warnings, the Windows
# version and, in the host build, the sanitizers.
add_library(tv_defaults INTERFACE)
target_include_directories(tv_defaults INTERFACE ${CMAKE_SOURCE_DIR}/src)
target_compile_features(tv_defaults INTERFACE cxx_std_23)
target_compile_options(tv_defaults INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(TV_WINDOWS)
  # Windows 10 API level, Unicode everywhere, lean headers.
  target_compile_definitions(tv_defaults INTERFACE
    _WIN32_WINNT=0x0A00 WINVER=0x0A00 NTDDI_VERSION=0x0A000000 UNICODE _UNICODE
    WIN32_LEAN_AND_MEAN NOMINMAX)
  # The C++ runtime and winpthread are linked in, so the executables need no mingw DLLs.
  target_link_options(tv_defaults INTERFACE -static)
  # Every program is marked as aware of Remote Desktop session hosts, as the usual
  # Windows linkers mark it by default: a host gives a program without the mark a
  # Windows directory of the user's own (GetWindowsDirectoryW) and other per-user
  # redirections.
  target_link_options(tv_defaults INTERFACE $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:LINKER:--tsaware>)
endif()
if(TV_SANITIZE AND NOT TV_WINDOWS)
  target_compile_options(tv_defaults INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(tv_defaults INTERFACE -fsanitize=address,undefined)
endif()
