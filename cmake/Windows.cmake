# The Windows cross build: the effect library with the Windows platform
# layer (platform/windows/) and the tests that exercise it under Wine. The
# Windows libraries come from scripts/deps (.deps/win64).
#
# The device's Windows artefacts (the qv.fx~.mxe64 DLL, the Max API layer
# and qvhost.exe) draw with plutovg, whose Windows build scripts/deps makes
# only where Debian's source package can be fetched; they are not part of
# this build yet.
set(QV_WIN_DEPS "${QV_DEPS_DIR}/win64")
set(QV_SID_ROOT "${QV_DEPS_DIR}/sid/root")
foreach(f "${QV_WIN_DEPS}/libquickjs.a" "${QV_WIN_DEPS}/libgtest.a" "${QV_SID_ROOT}/usr/src/quickjs-ng/quickjs.h")
  if(NOT EXISTS "${f}")
    message(FATAL_ERROR "Windows dependencies missing (${f}): run scripts/deps")
  endif()
endforeach()

set(QV_WARNINGS -Wall -Wextra)
# Every program carries its own C++ and thread runtime: nothing beside it
# needs to be found at load time, under Wine or in Max.
add_link_options(-static)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")

find_package(Threads REQUIRED)

add_library(qv_quickjs STATIC IMPORTED GLOBAL)
set_target_properties(qv_quickjs PROPERTIES
  IMPORTED_LOCATION "${QV_WIN_DEPS}/libquickjs.a"
  INTERFACE_INCLUDE_DIRECTORIES "${QV_SID_ROOT}/usr/src/quickjs-ng"
  INTERFACE_LINK_LIBRARIES "Threads::Threads")

add_library(GTest::gtest STATIC IMPORTED GLOBAL)
set_target_properties(GTest::gtest PROPERTIES
  IMPORTED_LOCATION "${QV_WIN_DEPS}/libgtest.a"
  INTERFACE_INCLUDE_DIRECTORIES "${QV_WIN_DEPS}/include"
  INTERFACE_LINK_LIBRARIES "Threads::Threads")
add_library(GTest::gtest_main STATIC IMPORTED GLOBAL)
set_target_properties(GTest::gtest_main PROPERTIES
  IMPORTED_LOCATION "${QV_WIN_DEPS}/libgtest_main.a"
  INTERFACE_LINK_LIBRARIES "GTest::gtest")

# The carried fonts, staged as the native build stages them.
set(QV_STAGE_DIR "${CMAKE_BINARY_DIR}/carried")
set(QV_FONT_DIR "${QV_STAGE_DIR}/native/core/fonts")
file(MAKE_DIRECTORY "${QV_FONT_DIR}")
file(GLOB _qv_font_files "${QV_DEPS_DIR}/fonts/*.ttf" "${QV_DEPS_DIR}/fonts/LICENSE-*.txt")
foreach(f ${_qv_font_files})
  get_filename_component(n "${f}" NAME)
  configure_file("${f}" "${QV_FONT_DIR}/${n}" COPYONLY)
endforeach()

enable_testing()
include(GoogleTest)

add_subdirectory(library)
add_subdirectory(platform/windows)
add_subdirectory(tests/windows)
