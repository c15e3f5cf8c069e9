# Third-party code, as installed by scripts/deps into QV_DEPS_DIR.
set(QV_SID_ROOT "${QV_DEPS_DIR}/sid/root")
if(NOT EXISTS "${QV_SID_ROOT}/usr/src/quickjs-ng/quickjs.h")
  message(FATAL_ERROR "Dependencies missing: run scripts/deps first")
endif()

find_package(Threads REQUIRED)

# QuickJS-ng: the static library scripts/deps builds from the engine's own
# library files (never its command-line tools or its libc).
set(QJS_SRC "${QV_SID_ROOT}/usr/src/quickjs-ng")
set(QJS_LIB "${QV_DEPS_DIR}/quickjs/libquickjs.a")
if(NOT EXISTS "${QJS_LIB}")
  message(FATAL_ERROR "QuickJS-ng library missing: run scripts/deps")
endif()
add_library(qv_quickjs STATIC IMPORTED GLOBAL)
set_target_properties(qv_quickjs PROPERTIES
  IMPORTED_LOCATION "${QJS_LIB}"
  INTERFACE_INCLUDE_DIRECTORIES "${QJS_SRC}"
  INTERFACE_LINK_LIBRARIES "m;Threads::Threads")

# plutovg: the static library of its Debian package.
set(PLUTOVG_LIB "${QV_SID_ROOT}/usr/lib/x86_64-linux-gnu/libplutovg.a")
add_library(qv_plutovg STATIC IMPORTED GLOBAL)
set_target_properties(qv_plutovg PROPERTIES
  IMPORTED_LOCATION "${PLUTOVG_LIB}"
  INTERFACE_INCLUDE_DIRECTORIES "${QV_SID_ROOT}/usr/include/plutovg"
  INTERFACE_COMPILE_DEFINITIONS "PLUTOVG_BUILD_STATIC"
  INTERFACE_LINK_LIBRARIES "m;Threads::Threads")

# The dr_libs decoders as miniaudio carries them; device I/O, the engine and
# the resource manager are left out, so only the decoders are compiled.
add_library(qv_decoders STATIC "${CMAKE_SOURCE_DIR}/native/core/decoders.c")
target_include_directories(qv_decoders SYSTEM PRIVATE "${QV_SID_ROOT}/usr/include")
target_include_directories(qv_decoders PUBLIC "${CMAKE_SOURCE_DIR}")
# Third-party code. dr_flac's LPC prediction and dr_wav's MS-ADPCM rely on
# signed overflow wrapping, so this one unit is compiled to make it wrap;
# the sanitizer builds instrument it like our own code, so a decoder fault
# on hostile input shows in their test runs.
target_compile_options(qv_decoders PRIVATE -w -fwrapv)
target_link_libraries(qv_decoders PUBLIC m Threads::Threads ${CMAKE_DL_LIBS})

find_package(CURL REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)

# The five carried fonts are staged in the build tree under the path the
# carried-file table uses, with their licences beside them.
set(QV_FONT_NAMES
  bricolage-600-semi.ttf bricolage-800.ttf
  space-mono-latin-400-normal.ttf space-mono-latin-700-normal.ttf
  instrument-serif-italic.ttf)
set(QV_STAGE_DIR "${CMAKE_BINARY_DIR}/carried")
set(QV_FONT_DIR "${QV_STAGE_DIR}/native/core/fonts")
file(MAKE_DIRECTORY "${QV_FONT_DIR}")
file(GLOB _qv_font_files "${QV_DEPS_DIR}/fonts/*.ttf" "${QV_DEPS_DIR}/fonts/LICENSE-*.txt")
foreach(f ${_qv_font_files})
  get_filename_component(n "${f}" NAME)
  configure_file("${f}" "${QV_FONT_DIR}/${n}" COPYONLY)
endforeach()
foreach(n ${QV_FONT_NAMES})
  if(NOT EXISTS "${QV_FONT_DIR}/${n}")
    message(FATAL_ERROR "Font ${n} missing: run scripts/deps")
  endif()
endforeach()
