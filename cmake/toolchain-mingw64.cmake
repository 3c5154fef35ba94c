# SPDX-License-Identifier: MIT
# Cross build for 64-bit Windows with the MinGW-w64 compilers (posix threads
# variant) of Debian's g++-mingw-w64-x86-64-posix. Programs built here run on
# this machine under Wine (wine64), which CTest uses as the emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FWSEALCODE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${FWSEALCODE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FWSEALCODE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${FWSEALCODE_MINGW_TRIPLET}-windres)

# Libraries and headers come from the MinGW tree only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${FWSEALCODE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The Wine loader that runs the test programs. The project wraps it (see
# cmake/wine-run.sh.in) so that every run is quiet and uses a prefix inside
# the build directory.
if(NOT FWSEALCODE_WINE)
  find_program(FWSEALCODE_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(FWSEALCODE_WINE NAMES wine64 wine)
endif()
