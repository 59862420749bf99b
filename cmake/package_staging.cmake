# Run by cpack once it has laid out a package's files, before it packs them.

# What lintian is told to pass over concerns the Debian package alone, not a `cmake --install`.
if(CPACK_GENERATOR STREQUAL DEB)
  set(folder ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides)
  file(MAKE_DIRECTORY ${folder})
  file(COPY_FILE ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides ${folder}/${CPACK_PACKAGE_NAME})
  file(CHMOD ${folder}/${CPACK_PACKAGE_NAME}
             PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
