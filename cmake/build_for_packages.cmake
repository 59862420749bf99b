# The programs as the packages ship them (the release presets turn this on): hardened as a
# Debian package build hardens by default (what dpkg-buildflags gives: fortified C library
# calls, a strong stack protector, format checks, read-only relocations, a position-independent
# executable), with bind-now, which lintian asks for; and with nothing in them of where they were
# built, so that the same sources build into the same bytes. The flags are written out here, so
# that building needs no Debian tool. The optimisation is the build type's.
option(BUILD_FOR_PACKAGES "Build the programs hardened and reproducible, as the packages ship them"
       OFF)
if(NOT BUILD_FOR_PACKAGES)
  return()
endif()

# Any path the compiler writes down starts at the source folder, wherever that is.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)
if(WIN32)
  # No link time in the executable's header.
  add_link_options(-Wl,--no-insert-timestamp)
  return()
endif()

add_compile_definitions(_FORTIFY_SOURCE=2)
# -fPIE for the libraries too (the position-independent-code property would give them -fPIC,
# which costs the programs' calls into them), as Debian's compiler does for everything.
add_compile_options(-fPIE -fstack-protector-strong -Wformat -Werror=format-security -Wdate-time)
add_link_options(-pie -Wl,-z,relro -Wl,-z,now)
