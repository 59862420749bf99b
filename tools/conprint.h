// conprint [FILE]...: copies each file in turn, or standard input ("-" or no file at all), to
// channel 0. Inside a console the runtime lays the bytes out itself; with redirected output they
// pass unchanged. The end-to-end tests feed it scripted texts and compare the screen, or the
// bytes, with what they expect; the fault probe runs this same path under a failing allocator.
//
// It behaves as file tools do: a file that cannot be read is reported and skipped (status 1), a
// write that fails ends the copy at once (status 1; silently when the reader has gone, since
// that is how a pipeline ends early), a wrong option is a usage error (status 2).
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "runtime/core/runtime.h"
#include "runtime/output/channels.h"

namespace conprint_detail {

// Each read is one console write, whose fixed costs (screen queries, a cursor placement, a
// flush) are paid per chunk: large chunks keep them small beside the text. A read returns what
// has arrived, so a slow pipe still shows its text as it comes.
constexpr size_t CHUNK = 64 * 1024;

constexpr int STATUS_FAILED = 1;
constexpr int STATUS_USAGE = 2;

constexpr char USAGE[] = "Usage: conprint [FILE]...\n";
constexpr char HELP[] =
    "Copy each FILE in turn to the console, through the console writer.\n"
    "With no FILE, or when FILE is -, read standard input.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Exit status: 0 when everything was copied, 1 when a file could not be read or\n"
    "the output could not be written, 2 for a wrong option.\n";
constexpr char VERSION[] = "conprint (choice_bench) " CHOICE_VERSION "\n";

// The C library's calls on both platforms, so that errno says why a file cannot be read.
#ifdef _WIN32
inline int open_input(const char* name) { return _open(name, _O_RDONLY | _O_BINARY); }
inline int read_some(int fd, char* buffer, size_t room) {
  return _read(fd, buffer, static_cast<unsigned>(room));
}
inline void close_input(int fd) { _close(fd); }
#else
inline int open_input(const char* name) { return open(name, O_RDONLY | O_CLOEXEC); }
inline int read_some(int fd, char* buffer, size_t room) {
  return static_cast<int>(read(fd, buffer, room));
}
inline void close_input(int fd) { close(fd); }
#endif

// The bytes read into buffer, 0 at the end of the input, -1 with errno set on an error.
inline int read_input(int fd, char* buffer, size_t room) {
  for (;;) {
    int n = read_some(fd, buffer, room);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Why the last device write failed. The device writes straight to the system, so the system's
// own error is still the one that write left: nothing between the failed call and the check
// makes another. Cleared before each write, so that a write that moved nothing reads as 0.
#ifdef _WIN32
inline void clear_write_error() { SetLastError(0); }
inline unsigned long write_error() { return GetLastError(); }
// Windows says "being closed" for a pipe whose reader has gone; Wine says "not connected".
inline bool reader_gone(unsigned long code) {
  return code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED;
}
inline void say_write_error(unsigned long code) {
  char reason[256] = "";
  if (code != 0 &&
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                     0, reason, sizeof reason, nullptr) > 0) {
    // The system's text ends in CR LF, and a message line ends here.
    size_t n = std::strlen(reason);
    while (n > 0 && (reason[n - 1] == '\r' || reason[n - 1] == '\n' || reason[n - 1] == '.'))
      reason[--n] = '\0';
  }
  if (reason[0])
    std::fprintf(stderr, "conprint: write error: %s\n", reason);
  else
    std::fprintf(stderr, "conprint: write error: the output took no bytes\n");
}
#else
inline void clear_write_error() { errno = 0; }
inline int write_error() { return errno; }
inline bool reader_gone(int code) { return code == EPIPE; }
inline void say_write_error(int code) {
  std::fprintf(stderr, "conprint: write error: %s\n",
               code != 0 ? std::strerror(code) : "the output took no bytes");
}
#endif

// Writes the bytes to channel 0 and checks the error number the device write left. A failure
// ends the program: what follows could not be written either.
inline void put(const char* bytes, size_t length) {
  clear_write_error();
  if (dev_write(channel_entry(0), bytes, static_cast<int32_t>(length)) == ERR_NONE) return;
  auto code = write_error();
  if (!reader_gone(code)) say_write_error(code);
  rt_end(STATUS_FAILED);
}

inline void say_file_error(const char* name, int code) {
  std::fprintf(stderr, "conprint: %s: %s\n", name, std::strerror(code));
}

// Copies one input to channel 0; false when it could not be read (reported on standard error).
inline bool copy(const char* name) {
  const bool is_stdin = std::strcmp(name, "-") == 0;
  const int fd = is_stdin ? 0 : open_input(name);
  if (fd < 0) {
    say_file_error(name, errno);
    return false;
  }
  static char buffer[CHUNK];
  bool ok = true;
  for (;;) {
    int n = read_input(fd, buffer, CHUNK);
    if (n < 0) {
      say_file_error(name, errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    // The whole chunk in one write, NUL bytes and all: the device takes any byte, and splitting
    // at each NUL would cost a write per run of them.
    put(buffer, static_cast<size_t>(n));
  }
  if (!is_stdin) close_input(fd);
  return ok;
}

inline bool is_option(const char* arg) { return arg[0] == '-' && arg[1] != '\0'; }

// Help, version and wrong options are answered before anything is copied, wherever they stand
// before "--"; the first of them decides. Returns -1 when there is none.
inline int answer_options(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--") == 0) break;
    if (!is_option(arg)) continue;
    if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      put(USAGE, sizeof USAGE - 1);
      put(HELP, sizeof HELP - 1);
      return 0;
    }
    if (std::strcmp(arg, "--version") == 0) {
      put(VERSION, sizeof VERSION - 1);
      return 0;
    }
    std::fprintf(stderr, "conprint: unknown option '%s'\n%sTry 'conprint --help'.\n", arg, USAGE);
    return STATUS_USAGE;
  }
  return -1;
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
  const int answered = answer_options(argc, argv);
  if (answered >= 0) rt_end(answered);

  int status = 0;
  int files = 0;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    if (!options_done && std::strcmp(argv[i], "--") == 0) {
      options_done = true;
      continue;
    }
    ++files;
    if (!copy(argv[i])) status = STATUS_FAILED;
  }
  if (files == 0 && !copy("-")) status = STATUS_FAILED;
  rt_end(status);
}
