# What `cmake --install` lays out and what CPack makes of it.
#
# Linux: the two programs in bin/, their manual pages, compressed, in share/man/man1/, and the
# change log and the licence in Debian's form in share/doc/choice-bench/; CPack makes a Debian
# package of that (`cpack -G DEB`). Windows: the two executables, the README and the licence side
# by side, which CPack zips (`cpack -G ZIP`), since a Windows user unpacks and runs them in place.
#
# The release presets build the programs hardened and reproducible (build_for_packages.cmake);
# packing the same sources gives the same bytes (package_time.cmake), and package_staging.cmake
# evens out the staged files and adds what the Debian package alone holds.
#
# The Debian architecture comes from the target processor, so a cross build (a toolchain file
# that sets CMAKE_SYSTEM_PROCESSOR) packages for its own architecture; CHOICE_DEB_ARCH overrides
# it. Its dependencies are worked out by dpkg-shlibdeps from what the programs link, so making
# the package needs the Debian packages dpkg-dev and file, and for a cross build the C and C++
# libraries of the target architecture (for arm64: libc6:arm64, libgcc-s1:arm64 and
# libstdc++6:arm64, after `dpkg --add-architecture arm64`).
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/changelog_epoch.cmake)

set(CPACK_PACKAGE_NAME choice-bench)
set(CPACK_PACKAGE_VENDOR "choice_bench developers")
set(CPACK_PACKAGE_CONTACT "choice_bench developers <maintainers@choice-bench.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console benchmark of weighted random choice")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES TRUE)
# One folder in the zip, named after the package, holding everything.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package_time.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_staging.cmake)
changelog_epoch(${CMAKE_CURRENT_LIST_DIR}/changelog CPACK_CHANGELOG_EPOCH)

if(WIN32)
  install(TARGETS choice_bench conprint RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  install(TARGETS choice_bench conprint RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A stripped install (CPack's among them) strips as Debian does: the compiler's name and
  # version (.comment) and the .note section go too.
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment
                            --remove-section=.note \"\${bin}/choice_bench\" \"\${bin}/conprint\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()")

  # Debian wants manual pages and the change log compressed, without a time stamp in the gzip
  # header, so that two builds give the same bytes. The manual pages take the version
  # (@PROJECT_VERSION@ in them) from project().
  find_program(GZIP_PROGRAM gzip REQUIRED)
  set(compressed)
  function(install_compressed source destination)
    get_filename_component(name ${source} NAME)
    set(out ${PROJECT_BINARY_DIR}/compressed/${destination}/${name})
    configure_file(${PROJECT_SOURCE_DIR}/${source} ${out} @ONLY)
    add_custom_command(
      OUTPUT ${out}.gz
      COMMAND ${GZIP_PROGRAM} -9nkf ${out}
      DEPENDS ${out}
      VERBATIM)
    install(FILES ${out}.gz DESTINATION ${destination})
    set(compressed ${compressed} ${out}.gz PARENT_SCOPE)
  endfunction()
  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME})
  install_compressed(bench/choice_bench.1 ${CMAKE_INSTALL_MANDIR}/man1)
  install_compressed(tools/conprint.1 ${CMAKE_INSTALL_MANDIR}/man1)
  install_compressed(cmake/changelog ${doc_dir})
  add_custom_target(compressed_files ALL DEPENDS ${compressed})

  # The licence in Debian's machine-readable form, made from LICENSE: its copyright line becomes
  # the Copyright field, the terms below it the text of the Expat licence, every line indented
  # and an empty one written as ".".
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
  if(NOT licence MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.+[^\n])\n*$")
    message(FATAL_ERROR "LICENSE: no copyright line followed by the terms")
  endif()
  set(licence_holders ${CMAKE_MATCH_1})
  string(REPLACE "\n\n" "\n.\n" licence_terms " ${CMAKE_MATCH_2}")
  string(REPLACE "\n" "\n " licence_terms "${licence_terms}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${doc_dir})

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The first line is the synopsis; lines stay within 80 columns with the leading space.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}
choice_bench times 100000 weighted random picks from a list of six equal
weights, prints the picks per second and the share of each choice, and waits
for a key. It runs on a console runtime of its own, which lays text out itself
on any terminal.
.
conprint copies files, or its standard input, to the console through the same
runtime, so that its layout of text can be watched; with redirected output the
bytes pass unchanged.")
  # Else CPack puts the synopsis before the description a second time.
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
  if(NOT CHOICE_DEB_ARCH)
    set(deb_arch_of_aarch64 arm64)
    set(deb_arch_of_x86_64 amd64)
    set(deb_arch_of_i686 i386)
    set(CHOICE_DEB_ARCH ${deb_arch_of_${CMAKE_SYSTEM_PROCESSOR}})
  endif()
  if(CHOICE_DEB_ARCH)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CHOICE_DEB_ARCH})
  endif()
endif()

include(CPack)
