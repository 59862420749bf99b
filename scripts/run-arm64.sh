#!/bin/sh
# Runs an ARM64 Linux program here, under qemu-user, with the cross compiler's loader and C and
# C++ libraries: the ones it was linked against. The search path keeps the loader from taking the
# arm64 libraries of Debian's multiarch (installed to work out the arm64 package's dependencies),
# whose C library, of another release than the loader, hangs the program.
#
#   scripts/run-arm64.sh PROGRAM [ARGUMENT]...
exec qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib "$@"
