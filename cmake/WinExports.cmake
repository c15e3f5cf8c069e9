# Writes the export list (.def) of a Windows DLL made from our own objects:
# its C functions and data, and everything in namespace qvmax, but none of
# the C++ library's template code that the objects carry (a program that
# links the DLL and the C++ library would find that twice).
#
#   cmake -DNM=<nm> -DOUTPUT=<file.def> -DLIBRARY=<name.dll> "-DOBJECTS=<a|b|...>" -P WinExports.cmake
cmake_minimum_required(VERSION 3.20)
string(REPLACE "|" ";" OBJECTS "${OBJECTS}")
execute_process(COMMAND "${NM}" -g --defined-only ${OBJECTS}
  OUTPUT_VARIABLE _symbols RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "${NM} could not list the symbols of ${OBJECTS}")
endif()
string(REPLACE "\n" ";" _lines "${_symbols}")
set(_exports "")
foreach(_line IN LISTS _lines)
  if(NOT _line MATCHES "^[0-9a-fA-F]+ ([TDB]) ([^ ]+)$")
    continue()
  endif()
  set(_kind "${CMAKE_MATCH_1}")
  set(_name "${CMAKE_MATCH_2}")
  if(_name MATCHES "^_Z(TV|TI|TS)?NK?5qvmax")
    # in namespace qvmax
  elseif(_name MATCHES "^[_.]")
    continue()  # other C++ names, and the compiler's own
  endif()
  if(_kind STREQUAL "T")
    list(APPEND _exports "  ${_name}")
  else()
    list(APPEND _exports "  ${_name} DATA")
  endif()
endforeach()
list(REMOVE_DUPLICATES _exports)
list(SORT _exports)
list(JOIN _exports "\n" _text)
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "LIBRARY ${LIBRARY}\nEXPORTS\n${_text}\n" @ONLY)
