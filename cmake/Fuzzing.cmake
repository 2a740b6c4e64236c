# The fuzz build (preset `fuzz`): Debian's clang 14 with libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer over the pure libraries; the fuzz targets of fuzz/
# take the place of the tests. Included before any target is made, so that every
# library, the third-party ones too, carries the coverage instrumentation.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "The fuzz build needs clang (libFuzzer); configure it with `cmake --preset fuzz`")
endif()
if(TV_WINDOWS)
  message(FATAL_ERROR "The fuzz build is a host build")
endif()

# clang 14 cannot compile libstdc++ 12's <expected>; the fuzz build finds the
# stand-in of fuzz/stand-in first.
include_directories(BEFORE ${CMAKE_SOURCE_DIR}/fuzz/stand-in)
# Assertions stay on (a failed one is a finding); -O1 keeps the runs fast.
add_compile_options(-O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
