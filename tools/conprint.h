// conprint: copies standard input to channel 0 and exits 0. Inside a console the runtime lays the
// bytes out itself; with redirected output they pass unchanged. The end-to-end tests feed it
// scripted texts and compare the screen, or the bytes, with what they expect; the fault probe
// runs this same path under a failing allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <cerrno>
#include <unistd.h>
#endif

#include "runtime/core/runtime.h"
#include "runtime/output/channels.h"

namespace conprint_detail {

// Each read is one console write, whose fixed costs (screen queries, a cursor placement, a
// flush) are paid per chunk: large chunks keep them small beside the text. A read returns what
// has arrived, so a slow pipe still shows its text as it comes.
constexpr size_t CHUNK = 64 * 1024;

// The bytes read into buffer; 0 at the end of the input or on an error that ends it.
inline size_t read_input(char* buffer, size_t room) {
#ifdef _WIN32
  return std::fread(buffer, 1, room, stdin);
#else
  for (;;) {
    ssize_t n = read(STDIN_FILENO, buffer, room);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return 0;
  }
#endif
}

// print_raw takes NUL-terminated text, so each stretch without NUL goes through it; the NULs
// between stretches, which a console shows as cells and a file keeps as bytes, go to the same
// device in one write each, as print_raw would have written them.
inline void print_chunk(const char* p, const char* end) {
  while (p < end) {
    size_t text = std::strlen(p);
    if (text > 0) {
      print_raw(0, p);
      p += text;
      continue;
    }
    const char* q = p;
    while (q < end && *q == '\0') ++q;
    dev_write(channel_entry(0), p, static_cast<int32_t>(q - p));
    p = q;
  }
}

}  // namespace conprint_detail

// The whole program; never returns.
[[noreturn]] inline void conprint_main(int argc, char** argv) {
  using namespace conprint_detail;
  rt_run_constructors();
  rt_start(argc, argv, 0);
#ifdef _WIN32
  // Text mode would turn CR LF into LF and stop at Ctrl+Z.
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  static char buffer[CHUNK + 1];
  for (size_t n; (n = read_input(buffer, CHUNK)) > 0;) {
    buffer[n] = '\0';  // ends the last stretch of the chunk
    print_chunk(buffer, buffer + n);
  }
  rt_end(0);
}
