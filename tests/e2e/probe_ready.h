// The line with which a probe tells the end-to-end scripts that it has looked at its input once
// (so a terminal is in the probe's mode) and which process to signal.
#pragma once

#include <cstdio>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

inline void report_ready(FILE* report) {
#ifdef _WIN32
  const long pid = _getpid();
#else
  const long pid = getpid();
#endif
  std::fprintf(report, "ready %ld\n", pid);
  std::fflush(report);
}
