# SPDX-License-Identifier: MIT
# fwsealcode_add_upgrade_file(<name> IMAGE <path or generator expression>
#     [TYPE sum32|crc32] [EN <byte order>] [SECTION <block size>]
#     [DEPENDS <targets or files>...] [OUTPUT_DIRECTORY <dir>])
#
# Seals IMAGE with fwsealcode::fwsealcode once it is built, in a directory of
# its own (OUTPUT_DIRECTORY, by default <name>/ in the current binary
# directory), and writes the stamped file's full path, one line, to
# <name>.stamped in the current binary directory. The custom target <name>
# (built by default) does this; its properties FWSEALCODE_RECORD and
# FWSEALCODE_DIRECTORY give the record and the directory.
#
# The stamped name holds the tag, so it is known only after the run: steps
# that follow (upload, copy, verify) depend on the record and read the name
# from it. The record is rewritten only when the upgrade file changes (its
# name, or only its content: another SECTION keeps the tag), so with Ninja
# those steps run again only for a new upgrade file. An unchanged image is
# not sealed again; a rebuilt one is, and the previous stamped files of the
# image leave the directory. The directory belongs to one upgrade file: a
# second call given the same directory is refused.
#
# TYPE, EN and SECTION are the tool's -t, -e and -s (the tool's defaults:
# sum32, little, 0). A relative IMAGE or OUTPUT_DIRECTORY is taken from the
# current binary directory. DEPENDS adds what must be built before sealing
# (the target that makes the image, when IMAGE is a plain path).
function(fwsealcode_add_upgrade_file name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "IMAGE;TYPE;EN;SECTION;OUTPUT_DIRECTORY" "DEPENDS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "fwsealcode_add_upgrade_file(${name}): unknown arguments "
      "${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "fwsealcode_add_upgrade_file(${name}): no value for "
      "${arg_KEYWORDS_MISSING_VALUES}")
  endif()
  if(NOT DEFINED arg_IMAGE)
    message(FATAL_ERROR "fwsealcode_add_upgrade_file(${name}): IMAGE is required")
  endif()
  if(NOT TARGET fwsealcode::fwsealcode)
    message(FATAL_ERROR "fwsealcode_add_upgrade_file(${name}): fwsealcode::fwsealcode is "
      "missing (find_package(fwsealcode) first)")
  endif()
  if(NOT DEFINED arg_TYPE)
    set(arg_TYPE sum32)
  endif()
  if(NOT arg_TYPE MATCHES "^(sum32|crc32)$")
    message(FATAL_ERROR "fwsealcode_add_upgrade_file(${name}): TYPE is sum32 or crc32, "
      "not ${arg_TYPE}")
  endif()
  if(DEFINED arg_SECTION AND NOT arg_SECTION MATCHES "^[+-]?[0-9]+$")
    message(FATAL_ERROR "fwsealcode_add_upgrade_file(${name}): SECTION is a decimal "
      "integer, not ${arg_SECTION}")
  endif()

  set(image "${arg_IMAGE}")
  if(NOT image MATCHES "\\$<" AND NOT IS_ABSOLUTE "${image}")
    set(image "${CMAKE_CURRENT_BINARY_DIR}/${image}")
  endif()
  set(directory "${CMAKE_CURRENT_BINARY_DIR}/${name}")
  if(DEFINED arg_OUTPUT_DIRECTORY)
    get_filename_component(directory "${arg_OUTPUT_DIRECTORY}" ABSOLUTE
      BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  # Two upgrade files in one directory would remove each other's earlier
  # seals and could share a working name in a parallel build.
  string(MD5 directory_key "${directory}")
  get_property(owner GLOBAL PROPERTY FWSEALCODE_DIRECTORY_OWNER_${directory_key})
  if(owner)
    message(FATAL_ERROR "fwsealcode_add_upgrade_file(${name}): the directory ${directory} "
      "is already the one of ${owner}; give each upgrade file its own OUTPUT_DIRECTORY")
  endif()
  set_property(GLOBAL PROPERTY FWSEALCODE_DIRECTORY_OWNER_${directory_key} "${name}")
  set(record "${CMAKE_CURRENT_BINARY_DIR}/${name}.stamped")
  set(script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/fwsealcode-seal.cmake")

  set(options -DTYPE=${arg_TYPE})
  if(DEFINED arg_EN)
    list(APPEND options -DEN=${arg_EN})
  endif()
  if(DEFINED arg_SECTION)
    list(APPEND options -DSECTION=${arg_SECTION})
  endif()
  # Make has no way to keep an output that was not rewritten: there the
  # record is touched on every seal, and the steps after it run again.
  if(NOT CMAKE_GENERATOR MATCHES "Ninja")
    list(APPEND options -DTOUCH_RECORD=ON)
  endif()

  add_custom_command(OUTPUT "${record}" BYPRODUCTS "${record}.sha256"
    COMMAND "${CMAKE_COMMAND}" "-DTOOL=$<TARGET_FILE:fwsealcode::fwsealcode>"
      "-DIMAGE=${image}" "-DDIRECTORY=${directory}" "-DRECORD=${record}" ${options}
      -P "${script}"
    DEPENDS "${image}" ${arg_DEPENDS} "$<TARGET_FILE:fwsealcode::fwsealcode>" "${script}"
    COMMENT "Sealing ${name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${record}")
  set_target_properties(${name} PROPERTIES FWSEALCODE_RECORD "${record}"
    FWSEALCODE_DIRECTORY "${directory}")
endfunction()
