# qv_max_external(<target> [NAME <file name>] SOURCES ... [LIBS ...])
#
# Builds a Max external as a loadable module that qvhost runs:
# <build>/<folder>/<file name>.so against our Max API, or on Windows the DLL
# <file name>.mxe64 against the Max SDK, importing the API from Max's
# MaxAPI.dll and MaxAudio.dll (which our layer provides for qvhost.exe).
# Only ext_main is exported; static libraries linked in stay private to the
# module. Any folder may include this file, also one that CMake reads before
# platform/max.
function(qv_max_external target)
  cmake_parse_arguments(E "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${target} MODULE ${E_SOURCES})
  target_link_libraries(${target} PRIVATE qv_maxapi ${E_LIBS})
  target_compile_options(${target} PRIVATE ${QV_WARNINGS})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(E_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME "${E_NAME}")
  endif()
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
  if(WIN32)
    # ext_main's dllexport makes it the only export (nothing else is
    # exported by default once one symbol is). A call Max does not export
    # fails the link, as every unresolved name in a DLL does.
    set_target_properties(${target} PROPERTIES SUFFIX ".mxe64")
  elseif(NOT QV_ASAN AND NOT QV_TSAN)
    # A call into the API that the host lacks fails here, not when loading.
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
