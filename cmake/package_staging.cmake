# Run by cpack once it has laid out a package's files, before it packs them, so that the package
# is the same wherever and by whomever it is packed.

# What lintian is told to pass over concerns the Debian package alone, not a `cmake --install`.
if(CPACK_GENERATOR STREQUAL DEB)
  set(folder ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides)
  file(MAKE_DIRECTORY ${folder})
  file(COPY_FILE ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides ${folder}/${CPACK_PACKAGE_NAME})
  file(CHMOD ${folder}/${CPACK_PACKAGE_NAME}
             PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()

# Folders are rwxr-xr-x whatever the umask; every other file's mode was set by its install rule.
# (The members of the Debian package's ar archive still take their mode from the umask: the
# same bytes need the same umask, 022 as Debian's package builds have it.)
file(GLOB_RECURSE staged LIST_DIRECTORIES true ${CPACK_TEMPORARY_DIRECTORY}/*)
foreach(path IN LISTS staged)
  if(IS_DIRECTORY ${path})
    file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                   WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
