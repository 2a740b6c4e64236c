# Fails unless every DLL that PROGRAM imports at start is one Windows takes from its
# own KnownDLLs section (or ntdll.dll, mapped into every process by the system), so
# that nothing the program imports is looked for in the program's own folder.
#   cmake -DOBJDUMP=<objdump> -DPROGRAM=<exe> -P check_imports.cmake
cmake_minimum_required(VERSION 3.25)
set(known_dlls
  advapi32.dll clbcatq.dll combase.dll comdlg32.dll coml2.dll difxapi.dll gdi32.dll gdiplus.dll
  imagehlp.dll imm32.dll kernel32.dll msctf.dll msvcrt.dll normaliz.dll nsi.dll ole32.dll
  oleaut32.dll psapi.dll rpcrt4.dll sechost.dll setupapi.dll shcore.dll shell32.dll shlwapi.dll
  user32.dll wldap32.dll ws2_32.dll ntdll.dll)

execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE headers RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "objdump could not read ${PROGRAM}")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${headers}")
if(NOT lines)
  message(FATAL_ERROR "no import of ${PROGRAM} was found")
endif()
set(outside)
foreach(line ${lines})
  string(REGEX REPLACE "^DLL Name: " "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" lower)
  if(NOT lower IN_LIST known_dlls)
    list(APPEND outside ${dll})
  endif()
endforeach()
if(outside)
  message(FATAL_ERROR "${PROGRAM} imports DLLs that Windows would look for beside it first: ${outside}")
endif()
message(STATUS "every import of ${PROGRAM} is a KnownDLL: ${lines}")
