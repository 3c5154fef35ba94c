# SPDX-License-Identifier: MIT
# What the Linux cross builds share: Debian's cross compilers for a triplet,
# the cross tree (and any roots given before it) for libraries and headers,
# the host for programs (Python among them), and QEMU's user-mode emulator
# as CTest's emulator once it is found. Included by the toolchain file of
# each such processor.
#
# The test programs run under QEMU with the dynamic loader and the run-time
# libraries of the cross tree, all of one glibc. The library path keeps the
# loader from taking libc out of the host's cache, where a multiarch
# zlib1g-dev (arm64's) has brought in Debian's own libc of that processor:
# that libc with the cross tree's loader hangs in the first pthread_create.
macro(fwsealcode_linux_under_qemu processor triplet qemu_name)
  set(CMAKE_SYSTEM_NAME Linux)
  set(CMAKE_SYSTEM_PROCESSOR ${processor})
  set(CMAKE_C_COMPILER ${triplet}-gcc)
  set(CMAKE_CXX_COMPILER ${triplet}-g++)

  # Any further arguments are roots searched before the cross tree and the
  # multiarch directories, for packages unpacked rather than installed; their
  # pkg-config files are read before the multiarch ones.
  set(_fwsealcode_roots ${ARGN})
  set(_fwsealcode_pkg_config_dirs)
  foreach(_fwsealcode_root IN LISTS _fwsealcode_roots)
    list(APPEND _fwsealcode_pkg_config_dirs ${_fwsealcode_root}/usr/lib/${triplet}/pkgconfig)
  endforeach()
  list(APPEND _fwsealcode_pkg_config_dirs /usr/lib/${triplet}/pkgconfig /usr/share/pkgconfig)

  set(CMAKE_LIBRARY_ARCHITECTURE ${triplet})
  set(CMAKE_FIND_ROOT_PATH ${_fwsealcode_roots} /usr/${triplet} /)
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
  # pkg-config (the benchmarks' peers) reads that processor's files only.
  list(JOIN _fwsealcode_pkg_config_dirs ":" _fwsealcode_pkg_config_libdir)
  set(ENV{PKG_CONFIG_LIBDIR} ${_fwsealcode_pkg_config_libdir})

  string(TOUPPER "FWSEALCODE_QEMU_${processor}" _fwsealcode_qemu)
  if(NOT ${_fwsealcode_qemu})
    find_program(${_fwsealcode_qemu} NAMES ${qemu_name} ${qemu_name}-static)
  endif()
  if(${_fwsealcode_qemu})
    set(CMAKE_CROSSCOMPILING_EMULATOR ${${_fwsealcode_qemu}} -L /usr/${triplet}
      -E LD_LIBRARY_PATH=/usr/${triplet}/lib)
  endif()
endmacro()
