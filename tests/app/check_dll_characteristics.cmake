# Fails unless PROGRAM's PE header carries every DllCharacteristics bit of REQUIRED
# (a mask such as 0x8000, IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE).
#   cmake -DOBJDUMP=<objdump> -DPROGRAM=<exe> -DREQUIRED=<mask> -P check_dll_characteristics.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE headers RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "objdump could not read ${PROGRAM}")
endif()
if(NOT headers MATCHES "DllCharacteristics[ \t]+([0-9a-fA-F]+)")
  message(FATAL_ERROR "no DllCharacteristics in the header of ${PROGRAM}")
endif()
set(found "0x${CMAKE_MATCH_1}")
math(EXPR missing "${REQUIRED} & ~${found}" OUTPUT_FORMAT HEXADECIMAL)
if(NOT missing EQUAL 0)
  message(FATAL_ERROR "${PROGRAM}: DllCharacteristics ${found} lacks ${missing} of ${REQUIRED}")
endif()
message(STATUS "${PROGRAM}: DllCharacteristics ${found} has ${REQUIRED}")
