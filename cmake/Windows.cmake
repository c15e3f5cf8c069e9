# The Windows cross build: the device qv.fx~.mxe64 (subsystems 1 to 6 in
# one DLL that exports only ext_main), built against the Max SDK; our Max
# layer as Max's two DLLs, MaxAPI.dll and MaxAudio.dll, with qvhost.exe;
# and the tests that run under Wine. The Windows libraries come from
# scripts/deps (.deps/win64), the Max SDK from scripts/deps-maxsdk
# (.deps/max-sdk/sdk).
set(QV_WIN_DEPS "${QV_DEPS_DIR}/win64")
set(QV_SID_ROOT "${QV_DEPS_DIR}/sid/root")
foreach(f "${QV_WIN_DEPS}/libquickjs.a" "${QV_WIN_DEPS}/libgtest.a" "${QV_SID_ROOT}/usr/src/quickjs-ng/quickjs.h")
  if(NOT EXISTS "${f}")
    message(FATAL_ERROR "Windows dependencies missing (${f}): run scripts/deps")
  endif()
endforeach()
# plutovg has a source of its own (scripts/deps-plutovg); where scripts/deps
# could not build it, its one line says why and how to supply the source.
if(NOT EXISTS "${QV_WIN_DEPS}/plutovg/libplutovg.a")
  set(_why "plutovg for Windows missing (${QV_WIN_DEPS}/plutovg): run scripts/deps")
  if(EXISTS "${QV_WIN_DEPS}/plutovg-missing.txt")
    file(STRINGS "${QV_WIN_DEPS}/plutovg-missing.txt" _why LIMIT_COUNT 1)
  endif()
  message(FATAL_ERROR "${_why}")
endif()
# The Max SDK is the user's to supply (QV_MAX_SDK); where scripts/deps had
# none, or a bad one, its one line says so and how to supply it.
set(QV_MAX_SDK_DIR "${QV_DEPS_DIR}/max-sdk/sdk")
if(EXISTS "${QV_DEPS_DIR}/max-sdk/missing.txt" OR NOT EXISTS "${QV_MAX_SDK_DIR}/.done")
  set(_why "Max SDK for Windows missing (${QV_MAX_SDK_DIR}): run scripts/deps with QV_MAX_SDK set to the Max SDK base tarball")
  if(EXISTS "${QV_DEPS_DIR}/max-sdk/missing.txt")
    file(STRINGS "${QV_DEPS_DIR}/max-sdk/missing.txt" _why LIMIT_COUNT 1)
  endif()
  message(FATAL_ERROR "${_why}")
endif()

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

add_library(qv_plutovg STATIC IMPORTED GLOBAL)
set_target_properties(qv_plutovg PROPERTIES
  IMPORTED_LOCATION "${QV_WIN_DEPS}/plutovg/libplutovg.a"
  INTERFACE_INCLUDE_DIRECTORIES "${QV_WIN_DEPS}/plutovg/include/plutovg"
  INTERFACE_COMPILE_DEFINITIONS "PLUTOVG_BUILD_STATIC")

add_library(GTest::gtest STATIC IMPORTED GLOBAL)
set_target_properties(GTest::gtest PROPERTIES
  IMPORTED_LOCATION "${QV_WIN_DEPS}/libgtest.a"
  INTERFACE_INCLUDE_DIRECTORIES "${QV_WIN_DEPS}/include"
  INTERFACE_LINK_LIBRARIES "Threads::Threads")
add_library(GTest::gtest_main STATIC IMPORTED GLOBAL)
set_target_properties(GTest::gtest_main PROPERTIES
  IMPORTED_LOCATION "${QV_WIN_DEPS}/libgtest_main.a"
  INTERFACE_LINK_LIBRARIES "GTest::gtest")

# Max's headers, as the SDK's own projects use them (QV_MAX_SDK tells our
# code which set of headers it sees), and its import libraries, which name
# Max's DLLs: MaxAPI.dll and MaxAudio.dll (the MSP calls).
add_library(qv_maxsdk INTERFACE)
target_include_directories(qv_maxsdk SYSTEM INTERFACE "${QV_MAX_SDK_DIR}/max-includes" "${QV_MAX_SDK_DIR}/msp-includes")
target_compile_definitions(qv_maxsdk INTERFACE WIN_VERSION=1 QV_MAX_SDK=1)
add_library(qv_maxsdk_libs INTERFACE)
target_link_libraries(qv_maxsdk_libs INTERFACE
  "${QV_MAX_SDK_DIR}/max-includes/x64/MaxAPI.lib" "${QV_MAX_SDK_DIR}/msp-includes/x64/MaxAudio.lib")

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

# M_PI and its kin, which the C runtime's math.h declares only on request.
add_compile_definitions(_USE_MATH_DEFINES)

add_subdirectory(engine)
add_subdirectory(native/core)
add_subdirectory(library)
add_subdirectory(platform/windows)
add_subdirectory(platform/max)
add_subdirectory(device)
add_subdirectory(tests/windows)
