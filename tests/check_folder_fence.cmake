# SPDX-License-Identifier: MIT
# Holds one library to the folders it may include: a source of that library
# that includes ALLOWED compiles, and one that includes REFUSED does not,
# because the build gives the library no include directory that holds it.
# cmake -DCXX=<compiler> -DINCLUDES=<dir;dir> -DALLOWED=<header> -DREFUSED=<header>
#       -DWORK=<scratch directory> -P check_folder_fence.cmake
set(flags "")
foreach(dir IN LISTS INCLUDES)
  list(APPEND flags "-I${dir}")
endforeach()
file(MAKE_DIRECTORY "${WORK}")
function(compile header outcome)
  set(source "${WORK}/fence.cpp")
  file(WRITE "${source}" "#include \"${header}\"\n")
  execute_process(COMMAND "${CXX}" -std=c++20 -fsyntax-only ${flags} "${source}"
    RESULT_VARIABLE status ERROR_VARIABLE errors OUTPUT_QUIET)
  set(${outcome} "${status}" PARENT_SCOPE)
  set(errors "${errors}" PARENT_SCOPE)
endfunction()
compile("${ALLOWED}" status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "#include \"${ALLOWED}\" should compile in this library:\n${errors}")
endif()
compile("${REFUSED}" status)
if(status EQUAL 0)
  message(FATAL_ERROR "#include \"${REFUSED}\" compiled: the fence lets this library reach it")
endif()
string(FIND "${errors}" "${REFUSED}: No such file or directory" found)
if(found EQUAL -1)
  message(FATAL_ERROR "#include \"${REFUSED}\" failed, but not for want of the header:\n${errors}")
endif()
message(STATUS "refused as it should be: ${errors}")
