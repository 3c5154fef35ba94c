# SPDX-License-Identifier: MIT
# One seal for fwsealcode_add_upgrade_file():
#   cmake -DTOOL=<fwsealcode> -DIMAGE=<image> -DDIRECTORY=<dir> -DRECORD=<file>
#         -DTYPE=<kind> [-DEN=<order>] [-DSECTION=<block>] [-DTOUCH_RECORD=ON]
#         -P fwsealcode-seal.cmake
# Runs the tool in DIRECTORY, takes the tag from its report line
# ("<image> <size> <kind> <tag>"), keeps only the file of that stamped name
# among the stamped files of that image there, and writes its full path to
# RECORD when the path or the file's content differs from the last seal's
# (RECORD.sha256 keeps its digest), or always touches it (TOUCH_RECORD).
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
# A seal that worked says on standard error only what the user must hear
# (a byte order that is neither big nor little); the build shows it as it is.
if(NOT err STREQUAL "")
  string(REGEX REPLACE "\n$" "" err "${err}")
  message(NOTICE "${err}")
endif()

# The report line ends in the tag, eight lower-case hexadecimal digits.
if(NOT out MATCHES " ([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])\r?\n")
  message(FATAL_ERROR "fwsealcode -n ${IMAGE}: no tag in its report:\n${out}${err}")
endif()
set(tag "${CMAKE_MATCH_1}")
set(suffix ".${TYPE}[${tag}]")
string(LENGTH "${suffix}" suffix_length)

# The directory is this upgrade file's alone (fwsealcode_add_upgrade_file
# refuses to give one directory to two of them). The file just sealed is the
# one of this suffix; every other stamped file of the same image, of either
# kind, is an earlier seal and goes. Files of other names are left alone.
file(GLOB entries LIST_DIRECTORIES false RELATIVE "${DIRECTORY}" "${DIRECTORY}/*")
set(stamped "")
foreach(entry IN LISTS entries)
  string(LENGTH "${entry}" length)
  math(EXPR start "${length} - ${suffix_length}")
  if(start GREATER 0)
    string(SUBSTRING "${entry}" ${start} -1 ending)
    if(ending STREQUAL suffix)
      if(NOT stamped STREQUAL "")
        message(FATAL_ERROR "${DIRECTORY} holds two files stamped ${suffix}: ${stamped} and "
          "${entry} (one directory per upgrade file)")
      endif()
      set(stamped "${entry}")
    endif()
  endif()
endforeach()
if(stamped STREQUAL "")
  message(FATAL_ERROR "fwsealcode reported the tag ${tag}, but ${DIRECTORY} holds no file "
    "stamped ${suffix}")
endif()
string(LENGTH "${stamped}" length)
math(EXPR base_length "${length} - ${suffix_length}")
string(SUBSTRING "${stamped}" 0 ${base_length} base)
string(LENGTH "${base}." prefix_length)
foreach(entry IN LISTS entries)
  string(LENGTH "${entry}" length)
  if(entry STREQUAL stamped OR length LESS_EQUAL prefix_length)
    continue()
  endif()
  string(SUBSTRING "${entry}" 0 ${prefix_length} head)
  string(SUBSTRING "${entry}" ${prefix_length} -1 rest)
  if(head STREQUAL "${base}." AND rest MATCHES "^(sum32|crc32)\\[[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]\\]$")
    file(REMOVE "${DIRECTORY}/${entry}")
  endif()
endforeach()

# The steps after the seal depend on the record, so it changes whenever the
# upgrade file does: when its name changes, and also when only its content
# does under the same name (another block size leaves the tag as it is, and
# so does a sum32 image whose bytes moved). A digest beside the record tells
# which; a seal that gave the very same file leaves the record untouched.
set(line "${DIRECTORY}/${stamped}\n")
file(SHA256 "${DIRECTORY}/${stamped}" digest)
set(previous "")
set(previous_digest "")
if(EXISTS "${RECORD}")
  file(READ "${RECORD}" previous)
endif()
if(EXISTS "${RECORD}.sha256")
  file(READ "${RECORD}.sha256" previous_digest)
endif()
if(NOT previous STREQUAL line OR NOT previous_digest STREQUAL "${digest}\n")
  # The record first: cut off between the two, the next seal finds the
  # digest stale and writes both again, so no change can go unrecorded.
  file(WRITE "${RECORD}" "${line}")
  file(WRITE "${RECORD}.sha256" "${digest}\n")
elseif(TOUCH_RECORD)
  file(TOUCH "${RECORD}")
endif()
