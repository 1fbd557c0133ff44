# The cross build's settings (the toolchain is cmake/mingw-w64-x86_64.cmake). Statically linked; the
# header-only libraries come from the Debian headers, offered under the targets the Linux build
# finds, through a folder of their own so the Linux system headers stay out of the cross build.
# SQLite, libsodium and brotli are built for Windows from Debian's source packages by
# scripts/cross-libs.sh into a prefix outside the clone; the Linux build's own find_package and
# pkg-config look-ups find them there. HTTPS is WinHTTP's; the toolkit's window is not built here.
set(_hdr ${CMAKE_BINARY_DIR}/cross-include)
file(MAKE_DIRECTORY ${_hdr})
foreach(lib nlohmann fmt)
  if(NOT EXISTS ${_hdr}/${lib})
    file(CREATE_LINK /usr/include/${lib} ${_hdr}/${lib} SYMBOLIC)
  endif()
endforeach()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${_hdr})
add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt INTERFACE ${_hdr})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
add_library(Threads::Threads INTERFACE IMPORTED)

if(NOT PARLOVA_CROSS_PREFIX)
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/cross-libs.sh
                  OUTPUT_VARIABLE _prefix OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0 OR NOT EXISTS "${_prefix}/.complete")
    message(FATAL_ERROR "scripts/cross-libs.sh could not build the Windows libraries")
  endif()
  set(PARLOVA_CROSS_PREFIX ${_prefix} CACHE PATH "The Windows builds of SQLite, libsodium and brotli")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${PARLOVA_CROSS_PREFIX})
set(ENV{PKG_CONFIG_LIBDIR} ${PARLOVA_CROSS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
find_package(PkgConfig REQUIRED)

# The build tools that run during the build (the asset embedder, the Unicode table maker), built
# for the build machine with its own compiler.
include(ExternalProject)
set(PARLOVA_NATIVE_TOOLS ${CMAKE_BINARY_DIR}/native-tools)
ExternalProject_Add(parlova_native_tools
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/cmake/native-tools
  BINARY_DIR ${PARLOVA_NATIVE_TOOLS}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DPARLOVA_SOURCE_DIR=${CMAKE_SOURCE_DIR}
             -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${PARLOVA_NATIVE_TOOLS}/parlova_embed_assets ${PARLOVA_NATIVE_TOOLS}/parlova_ucd_tables)

add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
add_link_options(-static -static-libgcc -static-libstdc++)


if(PARLOVA_TESTS)
  # GoogleTest from Debian's sources (GTest::gtest, GTest::gtest_main), built for Windows; the
  # tests run under wine.
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# The WebView2 SDK (headers and the loader DLL), fetched from NuGet by scripts/webview2-sdk.sh
# outside the clone; PARLOVA_WEBVIEW2_SDK names its build/native folder. Without it the window is
# not built. The SDK's options header needs WRL, which mingw-w64 lacks, so only WebView2.h is
# used (with a one-line shim in src/host/windows/window/sdk) and the runtime version the SDK
# targets is read from the options header.
set(PARLOVA_WEBVIEW2_SDK "" CACHE PATH "The WebView2 SDK's build/native folder")
if(PARLOVA_WEBVIEW2_SDK AND EXISTS ${PARLOVA_WEBVIEW2_SDK}/include/WebView2.h)
  file(STRINGS ${PARLOVA_WEBVIEW2_SDK}/include/WebView2EnvironmentOptions.h _wv2_version
       REGEX "#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION")
  string(REGEX REPLACE ".*L\"([0-9.]+)\".*" "\\1" PARLOVA_WEBVIEW2_TARGET_VERSION "${_wv2_version}")
  add_library(webview2_sdk INTERFACE IMPORTED)
  target_include_directories(webview2_sdk SYSTEM INTERFACE
    ${CMAKE_SOURCE_DIR}/src/host/windows/window/sdk ${PARLOVA_WEBVIEW2_SDK}/include)
  target_compile_definitions(webview2_sdk INTERFACE
    PARLOVA_WEBVIEW2_TARGET_VERSION=L"${PARLOVA_WEBVIEW2_TARGET_VERSION}")
  # MSVC pragmas of the SDK's header.
  target_compile_options(webview2_sdk INTERFACE -Wno-unknown-pragmas)
  set(PARLOVA_WEBVIEW2_LOADER ${PARLOVA_WEBVIEW2_SDK}/x64/WebView2Loader.dll)
  message(STATUS "WebView2 SDK: ${PARLOVA_WEBVIEW2_SDK} (runtime ${PARLOVA_WEBVIEW2_TARGET_VERSION} or later)")
else()
  message(STATUS "WebView2 SDK: none, the window is not built")
endif()
# PARLOVA_HOST is the GTK window and what is tested through it end to end; the Windows window
# follows the SDK (the target webview2_sdk).
set(PARLOVA_HOST OFF CACHE BOOL "" FORCE)
