# Windows looks for a program's imports in the program's own folder before the
# system directory, the KnownDLLs aside. The program also runs elevated, as the
# installation worker, from wherever the user put it; a DLL dropped beside it under
# the name of one of its imports would run as administrator. So the program imports
# only KnownDLLs at start, and each system library that is none is delay-loaded:
# on its first call, a hook of the program (src/app/system_libraries_win32.cpp)
# loads it from the system directory.
#
# Each is an import library made here from the sysroot's own (every name it exports)
# with dlltool's delay-import form, exposed as tv::<name>. Code links these in place
# of the plain system libraries.
find_program(TV_DLLTOOL ${TV_MINGW_TRIPLE}-dlltool REQUIRED)
find_program(TV_NM ${TV_MINGW_TRIPLE}-nm REQUIRED)

# Import library name, then the DLL's name as the import table writes it.
set(TV_DELAY_LOADED_SYSTEM_LIBRARIES winhttp WINHTTP.dll bcrypt bcrypt.dll mswsock MSWSOCK.dll)
# The DLLs themselves, for the checks of the program's imports.
set(TV_DELAY_LOADED_SYSTEM_DLLS)

set(TV_DELAY_LIBRARY_DIR ${CMAKE_BINARY_DIR}/delay-loaded)
file(MAKE_DIRECTORY ${TV_DELAY_LIBRARY_DIR})
list(LENGTH TV_DELAY_LOADED_SYSTEM_LIBRARIES count)
math(EXPR last "${count} - 1")
foreach(index RANGE 0 ${last} 2)
  math(EXPR dll_index "${index} + 1")
  list(GET TV_DELAY_LOADED_SYSTEM_LIBRARIES ${index} name)
  list(GET TV_DELAY_LOADED_SYSTEM_LIBRARIES ${dll_index} dll)
  list(APPEND TV_DELAY_LOADED_SYSTEM_DLLS ${dll})

  find_library(TV_${name}_IMPORT_LIBRARY NAMES lib${name}.a REQUIRED)
  set(definitions ${TV_DELAY_LIBRARY_DIR}/${name}.def)
  set(delay_library ${TV_DELAY_LIBRARY_DIR}/lib${name}-delayed.a)
  if(NOT EXISTS ${delay_library} OR ${TV_${name}_IMPORT_LIBRARY} IS_NEWER_THAN ${delay_library})
    # Every function of the import library: its members each define __imp_<name>.
    execute_process(COMMAND ${TV_NM} --defined-only ${TV_${name}_IMPORT_LIBRARY}
                    OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "I __imp_[A-Za-z0-9_@]+" imports "${symbols}")
    list(TRANSFORM imports REPLACE "^I __imp_" "")
    list(REMOVE_DUPLICATES imports)
    list(SORT imports)
    list(JOIN imports "\n  " exports)
    file(WRITE ${definitions} "LIBRARY ${dll}\nEXPORTS\n  ${exports}\n")
    execute_process(COMMAND ${TV_DLLTOOL} --input-def ${definitions} --dllname ${dll}
                            --output-delaylib ${delay_library}
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  add_library(tv_${name} INTERFACE)
  target_link_libraries(tv_${name} INTERFACE ${delay_library})
  add_library(tv::${name} ALIAS tv_${name})
endforeach()
