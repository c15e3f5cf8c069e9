# The device DLL's two promises to the loader: it exports ext_main and
# nothing else, and it needs no DLL beyond our Max layer and Windows' own
# (its C++ and thread runtimes are inside it).
#
#   cmake -DOBJDUMP=<objdump> -DDLL=<qv.fx~.mxe64> -P CheckDll.cmake
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND "${OBJDUMP}" -p "${DLL}" OUTPUT_VARIABLE _dump RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} could not read ${DLL}")
endif()

# The export names: the lines after "[Ordinal/Name Pointer] Table".
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)*" _table "${_dump}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" _rows "${_table}")
set(_exports "")
foreach(_row IN LISTS _rows)
  string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" _name "${_row}")
  list(APPEND _exports "${_name}")
endforeach()
if(NOT _exports STREQUAL "ext_main")
  message(FATAL_ERROR "${DLL} exports \"${_exports}\", not ext_main alone")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" _imports "${_dump}")
string(REPLACE "DLL Name: " "" _imports "${_imports}")
set(_allowed qvmaxapi.dll KERNEL32.dll msvcrt.dll SHELL32.dll WINHTTP.dll)
foreach(_dll IN LISTS _imports)
  if(NOT _dll IN_LIST _allowed)
    message(FATAL_ERROR "${DLL} needs ${_dll}, which is neither our Max layer nor part of Windows")
  endif()
endforeach()
message(STATUS "${DLL}: exports ext_main alone; imports ${_imports}")
