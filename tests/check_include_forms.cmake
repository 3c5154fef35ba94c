# SPDX-License-Identifier: MIT
# Holds every source of src/ to includes that only the build's include
# directories resolve: "<folder>/<header>" for a folder of the tree, or the
# device library's header. A quoted include is looked up beside the file
# that includes it first, so "../cli/options.hpp" from verify/, or
# "platform/../fwsealcheck/cli/options.hpp" through the platform's folder,
# would reach across the fence of check_folder_fence.cmake and build.
# cmake -DSOURCE=<src directory> -P check_include_forms.cmake
cmake_minimum_required(VERSION 3.25)
# The folders of the tree: every directory at the top of src/.
file(GLOB children RELATIVE "${SOURCE}" LIST_DIRECTORIES true "${SOURCE}/*")
set(folders "")
foreach(child IN LISTS children)
  if(IS_DIRECTORY "${SOURCE}/${child}")
    list(APPEND folders "${child}")
  endif()
endforeach()
file(GLOB_RECURSE sources RELATIVE "${SOURCE}"
  "${SOURCE}/*.cpp" "${SOURCE}/*.hpp" "${SOURCE}/*.inc" "${SOURCE}/*.h" "${SOURCE}/*.c")
set(refused "")
foreach(source IN LISTS sources)
  file(STRINGS "${SOURCE}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    string(REPLACE "/" ";" elements "${header}")
    list(GET elements 0 first)
    list(LENGTH elements count)
    if(header STREQUAL "fwseal_verify.h")
      continue()
    endif()
    if(count LESS 2 OR NOT first IN_LIST folders OR "." IN_LIST elements
       OR ".." IN_LIST elements OR header MATCHES "\\\\")
      list(APPEND refused "${source}: #include \"${header}\"")
    endif()
  endforeach()
endforeach()
if(refused)
  list(JOIN refused "\n  " text)
  message(FATAL_ERROR "includes that do not go through a folder of the tree:\n  ${text}")
endif()
list(LENGTH sources count)
message(STATUS "every include of ${count} sources names a folder of the tree")
