# The Windows build made here: the Windows files of the platform layer with the domain modules that
# need only the standard library, nlohmann-json and fmt, statically linked, and their tests, which run
# under wine. The window and web view, and the modules over SQLite, ICU, libcurl, libsodium and brotli,
# need Windows builds of those libraries that this machine does not have.

# Header-only libraries: the Debian headers alone, seen through a folder of their own so the Linux
# system headers stay out of the cross build.
set(_hdr ${CMAKE_BINARY_DIR}/cross-include)
file(MAKE_DIRECTORY ${_hdr})
foreach(lib nlohmann fmt)
  if(NOT EXISTS ${_hdr}/${lib})
    file(CREATE_LINK /usr/include/${lib} ${_hdr}/${lib} SYMBOLIC)
  endif()
endforeach()

add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
add_compile_definitions(FMT_HEADER_ONLY UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
add_link_options(-static -static-libgcc -static-libstdc++)

include(cmake/config.cmake)

set(S ${CMAKE_SOURCE_DIR}/src)
add_library(parlova_host STATIC
  ${S}/host/command.cpp ${S}/host/runtime.cpp ${S}/host/log.cpp ${S}/host/semver.cpp
  ${S}/host/windows/files.cpp ${S}/host/windows/log_output.cpp ${S}/host/windows/paths.cpp
  ${S}/host/windows/opener.cpp ${S}/host/windows/job.cpp ${S}/host/windows/child_process.cpp)
target_include_directories(parlova_host PUBLIC ${S} ${CMAKE_BINARY_DIR}/generated ${_hdr})
target_link_libraries(parlova_host PUBLIC ole32 shell32 uuid)

add_library(parlova_history STATIC ${S}/history/history.cpp)
target_link_libraries(parlova_history PUBLIC parlova_host)

add_library(parlova_download STATIC
  ${S}/download/files.cpp ${S}/download/job.cpp ${S}/download/library.cpp ${S}/download/listing.cpp
  ${S}/download/meta.cpp ${S}/download/text.cpp ${S}/download/ytdlp.cpp)
target_link_libraries(parlova_download PUBLIC parlova_host)

add_library(parlova_captions STATIC
  ${S}/captions/load.cpp ${S}/captions/flags.cpp ${S}/captions/cache.cpp ${S}/captions/text.cpp
  ${S}/captions/watch.cpp ${S}/captions/sentence.cpp)
target_link_libraries(parlova_captions PUBLIC parlova_host parlova_download)

if(PARLOVA_TESTS)
  enable_testing()
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  get_filename_component(PARLOVA_CORPUS_DIR ${CMAKE_SOURCE_DIR}/../shared/corpus ABSOLUTE)

  # windows_test(<name> <sources...> [FILTER <gtest filter>]): one test binary run under wine.
  function(windows_test name)
    cmake_parse_arguments(W "" "FILTER" "" ${ARGN})
    set(ARGN ${W_UNPARSED_ARGUMENTS})
    add_executable(${name} ${W_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE parlova_captions parlova_download parlova_history parlova_host gtest gtest_main)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_compile_definitions(${name} PRIVATE PARLOVA_CORPUS_DIR="${PARLOVA_CORPUS_DIR}"
      PARLOVA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" PARLOVA_BINARY_DIR="${CMAKE_BINARY_DIR}")
    set(filter)
    if(W_FILTER)
      set(filter "--gtest_filter=${W_FILTER}")
    endif()
    add_test(NAME ${name} COMMAND ${WINE64} $<TARGET_FILE:${name}> ${filter})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300 ENVIRONMENT "WINEDEBUG=-all")
  endfunction()

  set(T ${CMAKE_SOURCE_DIR}/tests)
  windows_test(windows_platform_test ${T}/host/windows/platform_test.cpp)
  # The portable modules' own tests, compiled for Windows unchanged.
  windows_test(windows_captions_test ${T}/captions/load_captions_test.cpp ${T}/captions/flags_test.cpp
    ${T}/captions/line_at_test.cpp ${T}/captions/corpus_test.cpp ${T}/captions/sentence_test.cpp
    ${T}/captions/cache_test.cpp)
  # The argument-list and sidecar cases there check the Linux forms; the Windows forms are checked above.
  windows_test(windows_download_test ${T}/download/ytdlp_test.cpp ${T}/download/text_test.cpp
    FILTER "-YtdlpArgs.AreTheFixedListWithTheWatchLinkLastAfterTheSeparator:YtdlpArgs.FindFfmpegBesideTheExecutable")
  add_executable(windows_job_child ${T}/host/windows/job_child.cpp)
  target_link_libraries(windows_job_child PRIVATE parlova_download)
  target_link_options(windows_job_child PRIVATE -municode)
  add_dependencies(windows_platform_test windows_job_child)
  target_compile_definitions(windows_platform_test PRIVATE JOB_CHILD="$<TARGET_FILE_NAME:windows_job_child>")
endif()
