cmake_policy(VERSION 3.25)
# Fails when a C++ source file of the tree is compiled by no target of this build, so a file added
# to a folder but not to its CMakeLists.txt source list cannot go unnoticed (a test file would
# otherwise never run). The other system's files are left out.
#   cmake -DSOURCE_DIR=<tree> -DCOMPILE_COMMANDS=<build>/compile_commands.json -P check_sources.cmake
file(READ ${COMPILE_COMMANDS} _commands)
string(REGEX MATCHALL "\"file\": \"[^\"]+\"" _entries "${_commands}")
set(_built)
foreach(entry ${_entries})
  string(REGEX REPLACE "\"file\": \"([^\"]+)\"" "\\1" file "${entry}")
  file(REAL_PATH ${file} file)
  list(APPEND _built ${file})
endforeach()

file(GLOB_RECURSE _tree ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/tests/*.cpp ${SOURCE_DIR}/bench/*.cpp
     ${SOURCE_DIR}/tools/*.cpp)
set(_missing)
foreach(file ${_tree})
  if(file MATCHES "/windows/")
    continue()
  endif()
  file(REAL_PATH ${file} real)
  if(NOT real IN_LIST _built)
    file(RELATIVE_PATH rel ${SOURCE_DIR} ${file})
    list(APPEND _missing ${rel})
  endif()
endforeach()
if(_missing)
  list(JOIN _missing "\n  " text)
  message(FATAL_ERROR "compiled by no target (add each to the source list in its folder's CMakeLists.txt):\n  ${text}")
endif()
