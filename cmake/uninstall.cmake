# SPDX-License-Identifier: MIT
# Takes back what `cmake --install` put in place, run by the uninstall
# target:
#
#   cmake -D BUILD_DIR=<the build folder> -P uninstall.cmake
#
# Every file that an install from this build folder wrote, as its manifests
# list them, is removed (under $DESTDIR where that is set), and so are the
# folders of our own it leaves empty (include/vortanex, share/doc/vortanex,
# share/doc/vortanex-dev and the CMake package's folder).  Folders that other
# programs share, such as bin or share/man/man1, stay.
file(GLOB manifests "${BUILD_DIR}/install_manifest*.txt")
if(NOT manifests)
  message(FATAL_ERROR "uninstall: nothing was installed from ${BUILD_DIR} (no install_manifest.txt)")
endif()
set(folders "")
foreach(manifest IN LISTS manifests)
  file(STRINGS "${manifest}" files)
  # None of the files there: the install went elsewhere (another DESTDIR),
  # or was taken back already.  The list is kept, for the right way back.
  set(found FALSE)
  foreach(file IN LISTS files)
    if(EXISTS "$ENV{DESTDIR}${file}" OR IS_SYMLINK "$ENV{DESTDIR}${file}")
      set(found TRUE)
    endif()
  endforeach()
  if(files AND NOT found)
    message(FATAL_ERROR "uninstall: none of the files that ${manifest} lists is under "
      "'$ENV{DESTDIR}/'; was DESTDIR set otherwise for the install?")
  endif()
  foreach(file IN LISTS files)
    set(path "$ENV{DESTDIR}${file}")
    if(EXISTS "${path}" OR IS_SYMLINK "${path}")
      message(STATUS "Removing ${path}")
      file(REMOVE "${path}")
      if(EXISTS "${path}" OR IS_SYMLINK "${path}")
        message(FATAL_ERROR "uninstall: could not remove ${path}")
      endif()
    endif()
    get_filename_component(folder "${path}" DIRECTORY)
    get_filename_component(name "${folder}" NAME)
    if(name MATCHES "^vortanex")
      list(APPEND folders "${folder}")
    endif()
  endforeach()
  file(REMOVE "${manifest}")
endforeach()
list(REMOVE_DUPLICATES folders)
foreach(folder IN LISTS folders)
  file(GLOB left LIST_DIRECTORIES true "${folder}/*" "${folder}/.*")
  if(IS_DIRECTORY "${folder}" AND NOT left)
    message(STATUS "Removing ${folder}/")
    file(REMOVE_RECURSE "${folder}")
  endif()
endforeach()
