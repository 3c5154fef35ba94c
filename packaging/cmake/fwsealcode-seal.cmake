# SPDX-License-Identifier: MIT
# One seal for fwsealcode_add_upgrade_file():
#   cmake -DTOOL=<fwsealcode> -DIMAGE=<image> -DDIRECTORY=<dir> -DRECORD=<file>
#         -DTYPE=<kind> [-DEN=<order>] [-DSECTION=<block>] [-DTOUCH_RECORD=ON]
#         -P fwsealcode-seal.cmake
# Runs the tool in DIRECTORY, takes the tag from its report line
# ("<image> <size> <kind> <tag>"), keeps only the file of that stamped name
# among the stamped files there, and writes its full path to RECORD when the
# path differs from what RECORD holds (or always touches it, TOUCH_RECORD).
foreach(_required TOOL IMAGE DIRECTORY RECORD TYPE)
  if(NOT DEFINED ${_required})
    message(FATAL_ERROR "fwsealcode-seal.cmake: -D${_required}=... is missing")
  endif()
endforeach()

file(MAKE_DIRECTORY "${DIRECTORY}")
set(arguments -n "${IMAGE}" -t "${TYPE}")
if(DEFINED EN)
  list(APPEND arguments -e "${EN}")
endif()
if(DEFINED SECTION)
  list(APPEND arguments -s "${SECTION}")
endif()
execute_process(COMMAND "${TOOL}" ${arguments} WORKING_DIRECTORY "${DIRECTORY}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "fwsealcode -n ${IMAGE} failed (exit status ${status}):\n${out}${err}")
endif()

# The report line ends in the tag, eight lower-case hexadecimal digits.
if(NOT out MATCHES " ([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])\r?\n")
  message(FATAL_ERROR "fwsealcode -n ${IMAGE}: no tag in its report:\n${out}${err}")
endif()
set(tag "${CMAKE_MATCH_1}")
set(suffix ".${TYPE}[${tag}]")
string(LENGTH "${suffix}" suffix_length)

# The directory is this upgrade file's alone: every other stamped file in it
# is an earlier seal.
file(GLOB entries LIST_DIRECTORIES false RELATIVE "${DIRECTORY}" "${DIRECTORY}/*")
set(stamped "")
foreach(entry IN LISTS entries)
  string(LENGTH "${entry}" length)
  math(EXPR start "${length} - ${suffix_length}")
  set(ending "")
  if(start GREATER 0)
    string(SUBSTRING "${entry}" ${start} -1 ending)
  endif()
  if(ending STREQUAL suffix)
    if(NOT stamped STREQUAL "")
      message(FATAL_ERROR "${DIRECTORY} holds two files stamped ${suffix}: ${stamped} and "
        "${entry} (one directory per upgrade file)")
    endif()
    set(stamped "${entry}")
  elseif(entry MATCHES "\\.[^.]+\\[[0-9a-f]+\\]$")
    file(REMOVE "${DIRECTORY}/${entry}")
  endif()
endforeach()
if(stamped STREQUAL "")
  message(FATAL_ERROR "fwsealcode reported the tag ${tag}, but ${DIRECTORY} holds no file "
    "stamped ${suffix}")
endif()

set(line "${DIRECTORY}/${stamped}\n")
set(previous "")
if(EXISTS "${RECORD}")
  file(READ "${RECORD}" previous)
endif()
if(NOT previous STREQUAL line)
  file(WRITE "${RECORD}" "${line}")
elseif(TOUCH_RECORD)
  file(TOUCH "${RECORD}")
endif()
