#!/bin/sh
# Runs a Windows program under Wine; the Windows build's tests run through it. The processes of
# Wine's own that a program starts (the services, when it is the first program under the server;
# the desktop's explorer.exe, when it is the first to need a desktop) keep the program's standard
# error open for as long as they run, until the server ends when it is persistent. ctest reads a
# test's output to its end, and would wait for theirs and time the test out. So the program's
# standard error is a file, which a tail that ends with the program copies to ours meanwhile.
#
#   scripts/run-wine.sh PROGRAM [ARGUMENT]...
errors=$(mktemp "${TMPDIR:-/tmp}/run-wine.XXXXXX") || exit 1
{
  tail -s 0.1 --pid=$$ -c +1 -f "$errors" >&2
  rm -f "$errors"
} &
exec wine "$@" 2>"$errors"
