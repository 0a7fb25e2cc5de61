# SPDX-License-Identifier: MIT
# Makes the Debian packages the same, byte for byte, whatever the folder,
# the time or the umask they are made under.  cpack runs this script twice:
# once the files to be packed are installed in its staging folder
# (CPACK_PRE_BUILD_SCRIPTS), and once the packages are made
# (CPACK_POST_BUILD_SCRIPTS, which alone sets CPACK_PACKAGE_FILES).

if(NOT DEFINED CPACK_PACKAGE_FILES)
  # Files get their modes from the install rules, but folders are made
  # under the umask: every folder gets the mode Debian expects.
  file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
  foreach(entry IN LISTS staged)
    if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
      file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
        GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()

  # CPack stamps every file, archive member and compressed stream with
  # SOURCE_DATE_EPOCH; unless the packager gives one, it is the date that
  # configuring found (the newest changelog entry's).
  if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_SOURCE_DATE_EPOCH)
    set(ENV{SOURCE_DATE_EPOCH} ${CPACK_SOURCE_DATE_EPOCH})
  endif()
  return()
endif()

# A .deb is an ar archive of three members, whose modes CPack takes from the
# files it wrote for them under the umask.  Each member's header, 60 bytes of
# text, holds the mode at offset 40 in eight characters: it becomes 644.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  file(SIZE "${package}" package_size)
  set(header_at 8) # past the archive's magic, "!<arch>\n"
  while(header_at LESS package_size)
    file(READ "${package}" header OFFSET ${header_at} LIMIT 60)
    string(SUBSTRING "${header}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    math(EXPR mode_at "${header_at} + 40")
    execute_process(
      COMMAND sh -c "printf '100644  ' | dd of=\"$1\" bs=1 seek=\"$2\" conv=notrunc status=none"
        sh "${package}" ${mode_at}
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "could not set the member modes of ${package}")
    endif()
    # Members start on even offsets.
    math(EXPR header_at "${header_at} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
endforeach()
