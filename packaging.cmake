# SPDX-License-Identifier: MIT
# Debian packages, made in the build folder with `cpack -G DEB`:
#   vortanex      the program, its manual page, copyright and changelog;
#   vortanex-dev  the switch parser library, its header, and the CMake and
#                 pkg-config files that find it;
#   vortanex-mpi  where MPI was found: vortanex-mpi and its manual page, in
#                 a package of its own, so that vortanex needs no MPI.
set(CPACK_PACKAGE_NAME vortanex)
set(CPACK_PACKAGE_VERSION ${VORTANEX_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "the vortanex developers")
set(CPACK_PACKAGE_CONTACT "${VORTANEX_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program dev)
if(TARGET vortanex-mpi)
  list(APPEND CPACK_COMPONENTS_ALL mpi)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VORTANEX_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The package tooling finds the shared libraries the program needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A cross build's packages are of the target's architecture, and the
# target's libraries are where its compiler links them from (the tree of a
# Debian cross compiler, /usr/arm-linux-gnueabihf/lib ...).
if(CMAKE_CROSSCOMPILING)
  execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE architecture_unknown ERROR_QUIET)
  if(architecture_unknown OR NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    message(WARNING "dpkg-architecture does not know the target ${CMAKE_LIBRARY_ARCHITECTURE}: "
      "set CPACK_DEBIAN_PACKAGE_ARCHITECTURE to its Debian architecture")
  endif()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
endif()

# Each package's description starts with its own summary line; an empty
# common summary keeps CPack from putting the project's in front of both.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME vortanex)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "compare two files byte by byte
vortanex reads two files in step and, for every run of up to 16 differing
positions, prints the offset and the differing bytes of each file in
hexadecimal and as characters.  It then says whether the files were
identical or which one ended first.
.
It is made for large inputs such as disk images and firmware dumps: it
reads both files in fixed blocks, runs in constant memory, and never
reports a failure as success.")

set(CPACK_DEBIAN_MPI_PACKAGE_NAME vortanex-mpi)
set(CPACK_DEBIAN_MPI_PACKAGE_SECTION utils)
# It is started by an MPI launcher; its libraries are found by the tooling.
set(CPACK_DEBIAN_MPI_PACKAGE_RECOMMENDS openmpi-bin)
set(CPACK_DEBIAN_MPI_DESCRIPTION "compare two files byte by byte, over MPI
vortanex-mpi is vortanex for a cluster: started by mpirun, the ranks of one
MPI job compare two files on a shared file system, each taking the next
stretch of both files as it finishes one, and the job writes the report,
the closing message and the exit status that vortanex gives alone.
.
Rank 0 writes the report, in order, to standard output or to a file it is
given; every rank runs in fixed memory whatever the files' size.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME vortanex-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEV_DESCRIPTION "table-driven parser of command-line switches
The switch parser of vortanex as a static C++ library: single-letter
switches matched with or without regard to case, clusters, numbers, signs,
string and delimited values, and rules for repeated and leading switches,
each accepted switch handed to a function from the caller's table.
.
This package holds the library, its header <vortanex/args.h>, a CMake
package configuration (find_package(vortanex) gives vortanex::args) and
the pkg-config file vortanex-args.pc.")

# The same sources give the same packages, byte for byte: see
# cpack-reproducible.cmake.  Unless SOURCE_DATE_EPOCH says otherwise, they
# are stamped with the date of the newest changelog entry, or failing that
# the last commit's.
file(STRINGS ${PROJECT_SOURCE_DIR}/docs/changelog changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- [^<]*<[^>]*>  " "" changelog_date "${changelog_trailer}")
execute_process(COMMAND date -u -d "${changelog_date}" +%s
  OUTPUT_VARIABLE CPACK_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE date_failed ERROR_QUIET)
if(date_failed OR NOT CPACK_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE CPACK_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT CPACK_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(WARNING "docs/changelog has no date and there is no commit: the packages "
    "will carry the time they are made unless SOURCE_DATE_EPOCH is set")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/changelog)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cpack-reproducible.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cpack-reproducible.cmake)

include(CPack)
