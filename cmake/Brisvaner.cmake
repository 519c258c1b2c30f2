# Helpers that keep the per-folder CMake files short: every library globs the
# sources of its folder, so adding a file needs no edit here.

set(BRISVANER_PCH "${PROJECT_SOURCE_DIR}/src/pch.h")

# One precompiled header for every library and tool: each links the same
# Qt modules (brisvaner_qt), so all compile with the same definitions and
# can reuse the header that brisvaner_pch compiles once.
function(brisvaner_setup_pch)
  add_library(brisvaner_qt INTERFACE)
  target_link_libraries(brisvaner_qt INTERFACE ${ARGN})
  set(_stub "${CMAKE_BINARY_DIR}/brisvaner_pch.cpp")
  if(NOT EXISTS "${_stub}")
    file(WRITE "${_stub}" "// compiles the shared precompiled header\n")
  endif()
  add_library(brisvaner_pch STATIC "${_stub}")
  target_link_libraries(brisvaner_pch PUBLIC brisvaner_qt)
  target_precompile_headers(brisvaner_pch PRIVATE "${BRISVANER_PCH}")
endfunction()

# Lets a tool or executable reuse the shared precompiled header.
function(brisvaner_use_pch name)
  target_link_libraries(${name} PRIVATE brisvaner_qt)
  target_precompile_headers(${name} REUSE_FROM brisvaner_pch)
endfunction()

function(_brisvaner_sources out dir)
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS
    "${dir}/*.cpp" "${dir}/*.h" "${dir}/*.qrc")
  set(${out} ${_src} PARENT_SCOPE)
endfunction()

# brisvaner_library(<name> DIR <folder> [EXCLUDE <subfolder>...]
#                   [EXCLUDE_FILES <file>...] DEPS <targets>...)
# EXCLUDE_FILES names files (relative to the source folder) that another
# library builds.
function(brisvaner_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS;EXCLUDE;EXCLUDE_FILES" ${ARGN})
  _brisvaner_sources(_src "${ARG_DIR}")
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER _src EXCLUDE REGEX "^${ARG_DIR}/${ex}/")
  endforeach()
  foreach(ex IN LISTS ARG_EXCLUDE_FILES)
    list(REMOVE_ITEM _src "${CMAKE_CURRENT_SOURCE_DIR}/${ex}")
  endforeach()
  list(FILTER _src INCLUDE REGEX ".*")
  set(_has_cpp FALSE)
  foreach(f IN LISTS _src)
    if(f MATCHES "\\.cpp$")
      set(_has_cpp TRUE)
    endif()
  endforeach()
  if(NOT _has_cpp)
    set(_stub "${CMAKE_CURRENT_BINARY_DIR}/${name}_stub.cpp")
    file(WRITE "${_stub}" "// ${name} has no sources yet\n")
    list(APPEND _src "${_stub}")
  endif()
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC brisvaner_qt ${ARG_DEPS})
  target_precompile_headers(${name} REUSE_FROM brisvaner_pch)
endfunction()

# brisvaner_test(<name> DIR <folder> DEPS <targets>...)
# One test binary per area; registered with CTest under <name>.
function(brisvaner_test name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp" "${ARG_DIR}/*.h")
  if(NOT _src)
    return()
  endif()
  add_executable(${name} ${_src})
  target_link_libraries(${name} PRIVATE brisvaner_testsupport ${ARG_DEPS})
  target_precompile_headers(${name} REUSE_FROM brisvaner_testsupport)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TZ=Europe/Berlin;LC_ALL=C.UTF-8"
    TIMEOUT 900)
endfunction()
