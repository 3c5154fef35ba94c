# SPDX-License-Identifier: MIT
# What a release ships and where `cmake --install` puts it, relative to the
# prefix (the .deb uses /usr, the archives their own top directory):
#
#   bin/                                    the programs
#   share/man/man1/                         their man pages (roff)
#   share/doc/fwsealcode/                   README.md, LICENSE, docs/*.md
#   share/bash-completion/completions/      fwsealcode, fwsealcheck
#   lib/cmake/fwsealcode/                   find_package(fwsealcode)
#   share/fwsealcode/verifier/              the device-side checker's sources
#
# FWSEALCODE_SHIPPED_PROGRAMS names the programs (each installs itself with
# install(TARGETS) beside its add_executable); each has its man page in
# docs/man/<program>.1.in and an imported target fwsealcode::<program> in
# the CMake package. Windows builds give each a version resource and a
# manifest through fwsealcode_add_windows_metadata().

set(_fwsealcode_packaging "${PROJECT_SOURCE_DIR}/packaging")

# The man pages carry the project's version and the release date. The date
# follows SOURCE_DATE_EPOCH (scripts/package.sh sets it from the commit), so
# that two builds of one commit give the same page.
string(TIMESTAMP FWSEALCODE_MAN_DATE "%Y-%m-%d" UTC)
foreach(_fwsealcode_program IN LISTS FWSEALCODE_SHIPPED_PROGRAMS)
  configure_file("${PROJECT_SOURCE_DIR}/docs/man/${_fwsealcode_program}.1.in"
    "${PROJECT_BINARY_DIR}/man/${_fwsealcode_program}.1" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/man/${_fwsealcode_program}.1"
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The README links docs/<name>.md: the same folder below it keeps the links.
file(GLOB _fwsealcode_docs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/docs/*.md")
install(FILES ${_fwsealcode_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(FILES "${_fwsealcode_packaging}/bash-completion/fwsealcode"
  "${_fwsealcode_packaging}/bash-completion/fwsealcheck"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# Firmware trees compile the checker themselves, with their own compiler.
install(FILES verifier/fwseal_verify.h verifier/fwseal_verify.c
  DESTINATION ${CMAKE_INSTALL_DATADIR}/fwsealcode/verifier)

# The CMake package: imported programs found beside the package itself,
# wherever the prefix was unpacked, and the sealing function. It finds the
# prefix three folders above itself and holds nothing of one architecture,
# so it stays in lib/cmake/ whatever library folder GNUInstallDirs picks for
# this system (lib64, lib/<multiarch>).
set(FWSEALCODE_INSTALL_CMAKEDIR lib/cmake/fwsealcode)
set(_fwsealcode_package_dir "${PROJECT_BINARY_DIR}/cmake-package")
configure_file("${_fwsealcode_packaging}/cmake/fwsealcodeConfig.cmake.in"
  "${_fwsealcode_package_dir}/fwsealcodeConfig.cmake" @ONLY)
include(CMakePackageConfigHelpers)
# The programs run on the build machine whatever a firmware project targets,
# so any consumer, 32- or 64-bit or cross-compiling, may use them.
write_basic_package_version_file("${_fwsealcode_package_dir}/fwsealcodeConfigVersion.cmake"
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES "${_fwsealcode_package_dir}/fwsealcodeConfig.cmake"
  "${_fwsealcode_package_dir}/fwsealcodeConfigVersion.cmake"
  "${_fwsealcode_packaging}/cmake/fwsealcodeUpgradeFile.cmake"
  "${_fwsealcode_packaging}/cmake/fwsealcode-seal.cmake"
  DESTINATION ${FWSEALCODE_INSTALL_CMAKEDIR})

if(WIN32)
  enable_language(RC)
endif()

# fwsealcode_add_windows_metadata(<target> <description>): on Windows, gives
# the program a VERSIONINFO resource (product, version, description, licence)
# and an application manifest (asInvoker, longPathAware, Windows 7 to 11),
# and leaves the link time out of its PE header, so that two builds of one
# commit give the same .exe. Elsewhere it does nothing.
function(fwsealcode_add_windows_metadata target description)
  if(NOT WIN32)
    return()
  endif()
  set(FWSEALCODE_PROGRAM ${target})
  set(FWSEALCODE_DESCRIPTION "${description}")
  foreach(_part MAJOR MINOR PATCH TWEAK)
    set(FWSEALCODE_VERSION_${_part} "${PROJECT_VERSION_${_part}}")
    if(FWSEALCODE_VERSION_${_part} STREQUAL "")
      set(FWSEALCODE_VERSION_${_part} 0)
    endif()
  endforeach()
  set(_dir "${PROJECT_BINARY_DIR}/windows-metadata/${target}")
  set(FWSEALCODE_MANIFEST "${_dir}/${target}.manifest")
  configure_file("${_fwsealcode_packaging}/windows/program.manifest.in" "${FWSEALCODE_MANIFEST}"
    @ONLY)
  configure_file("${_fwsealcode_packaging}/windows/program.rc.in" "${_dir}/${target}.rc" @ONLY)
  target_sources(${target} PRIVATE "${_dir}/${target}.rc")
  set_property(SOURCE "${_dir}/${target}.rc" TARGET_DIRECTORY ${target} APPEND PROPERTY
    OBJECT_DEPENDS "${FWSEALCODE_MANIFEST}")
  target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp)
  # For the test that reads them back out of the .exe.
  set_property(TARGET ${target} PROPERTY FWSEALCODE_DESCRIPTION "${description}")
endfunction()

if(FWSEALCODE_BUILD_TESTS)
  add_subdirectory(tests/package)
endif()
