# The programs as the packages ship them (the release presets turn this on): hardened as a
# Debian package build hardens by default (what dpkg-buildflags gives: fortified C library
# calls, a strong stack protector, format checks, read-only relocations, a position-independent
# executable), with bind-now, which lintian asks for. The flags are written out here, so that
# building needs no Debian tool. The optimisation is the build type's. The Windows programs are
# packaged as they are.
option(BUILD_FOR_PACKAGES "Build the programs hardened, as the packages ship them" OFF)
if(NOT BUILD_FOR_PACKAGES OR WIN32)
  return()
endif()

add_compile_definitions(_FORTIFY_SOURCE=2)
# -fPIE for the libraries too (the position-independent-code property would give them -fPIC,
# which costs the programs' calls into them), as Debian's compiler does for everything.
add_compile_options(-fPIE -fstack-protector-strong -Wformat -Werror=format-security -Wdate-time)
add_link_options(-pie -Wl,-z,relro -Wl,-z,now)
