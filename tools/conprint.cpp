// conprint behaves as file tools do: a file that cannot be read is reported and skipped (status
// 1), and so is a file that is the output itself; a write that fails ends the copy at once
// (status 1; silently when the reader has gone, since that is how a pipeline ends early); a
// wrong option is a usage error (status 2). Every name and argument a message shows is quoted
// (shell_quote), so that no byte of it acts on the terminal.
#include "tools/conprint.h"

#include <cerrno>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#endif

#include "runtime/core/runtime.h"
#include "runtime/output/channels.h"
#include "tools/conprint_io.h"
#include "tools/shell_quote.h"

namespace {

// Each read is one console write, whose fixed costs (screen queries, a cursor placement, a
// flush) are paid per chunk: large chunks keep them small beside the text. A read returns what
// has arrived, so a slow pipe still shows its text as it comes.
constexpr size_t CHUNK = 64 * 1024;

constexpr int STATUS_FAILED = 1;
constexpr int STATUS_USAGE = 2;

// The lines the program writes itself end as the platform's text lines do.
#ifdef _WIN32
#define EOL "\r\n"
#else
#define EOL "\n"
#endif

#define USAGE "Usage: conprint [FILE]..."
constexpr char HELP[] =
    USAGE EOL
    "Copy each FILE in turn to the console, through the console writer." EOL
    "With no FILE, or when FILE is -, read standard input." EOL
    "" EOL
    "  -h, --help     show this help and exit" EOL
    "      --version  show the version and exit" EOL
    "" EOL
    "Exit status: 0 when everything was copied, 1 when a file could not be read or" EOL
    "the output could not be written, 2 for a wrong option." EOL;
constexpr char VERSION[] =
    "conprint (choice_bench) " CHOICE_VERSION EOL
    "Copyright (c) 2026 The choice_bench authors" EOL
    "License MIT: <https://opensource.org/licenses/MIT>." EOL
    "This is free software: you are free to change and redistribute it." EOL
    "There is NO WARRANTY, to the extent permitted by law." EOL;

void say_about(const char* name, const char* what) {
  say_line("conprint: " + shell_quote(name, Quoting::WHEN_NEEDED) + ": " + what);
}

// Writes the bytes to channel 0 and checks the error number the device write left. A failure
// ends the program: what follows could not be written either.
void put(const char* bytes, size_t length) {
  clear_write_error();
  if (dev_write(channel_entry(0), bytes, static_cast<int32_t>(length)) == ERR_NONE) return;
  const WriteError code = last_write_error();
  if (!reader_gone(code)) {
    const std::string reason = write_error_text(code);
    say_line("conprint: write error: " + (reason.empty() ? "the output took no bytes" : reason));
  }
  rt_end(STATUS_FAILED);
}

// Copies an open input to channel 0; false when it could not be read (reported).
bool copy_input(int fd, const char* name) {
  if (reads_own_output(fd)) {
    say_about(name, "input file is output file");
    return false;
  }
  static char buffer[CHUNK];
  for (;;) {
    const int n = read_input(fd, buffer, CHUNK);
    if (n < 0) {
      say_about(name, std::strerror(errno));
      return false;
    }
    if (n == 0) return true;
    // The whole chunk in one write, NUL bytes and all: the device takes any byte, and splitting
    // at each NUL would cost a write per run of them.
    put(buffer, static_cast<size_t>(n));
  }
}

// Copies one file, or standard input for "-"; false when it could not be read (reported).
bool copy(const char* name) {
  if (std::strcmp(name, "-") != 0) {
    const int fd = open_input(name);
    if (fd < 0) {
      say_about(name, std::strerror(errno));
      return false;
    }
    const bool ok = copy_input(fd, name);
    close_input(fd);
    return ok;
  }
  // On POSIX systems the descriptor of a standard input the process was started without holds
  // a stand-in (/dev/null), so that no file of the runtime's takes its number; reading it must
  // still fail as no input does.
  if (rt_startup.std_closed[0]) {
    say_about(name, std::strerror(EBADF));
    return false;
  }
  return copy_input(0, name);
}

// Copies what one operand names; on Windows, where no shell expands a pattern, every file it
// matches, as the system's own programs do.
bool copy_operand(const char* operand) {
#ifdef _WIN32
  if (has_wildcard(operand)) {
    const auto names = matching_names(operand);
    if (names.empty()) {
      say_about(operand, std::strerror(ENOENT));
      return false;
    }
    bool ok = true;
    for (const std::string& name : names) ok = copy(name.c_str()) && ok;
    return ok;
  }
#endif
  return copy(operand);
}

bool is_option(const char* arg) { return arg[0] == '-' && arg[1] != '\0'; }

// Help, version and wrong options are answered before anything is copied, wherever they stand
// before "--"; the first of them decides. Returns -1 when there is none.
int answer_options(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--") == 0) break;
    if (!is_option(arg)) continue;
    if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      put(HELP, sizeof HELP - 1);
      return 0;
    }
    if (std::strcmp(arg, "--version") == 0) {
      put(VERSION, sizeof VERSION - 1);
      return 0;
    }
    say_line("conprint: unknown option " + shell_quote(arg, Quoting::ALWAYS));
    say_line(USAGE);
    say_line("Try 'conprint --help'.");
    return STATUS_USAGE;
  }
  return -1;
}

}  // namespace

void conprint_main(int argc, char** argv) {
  rt_run_constructors();
  rt_start(argc, argv, 0);
#ifdef _WIN32
  // Text mode would turn CR LF into LF and stop at Ctrl+Z.
  _setmode(_fileno(stdin), _O_BINARY);
#else
  // The user's character set says which bytes of a name make characters a message can show.
  std::setlocale(LC_CTYPE, "");
#endif
  const int answered = answer_options(argc, argv);
  if (answered >= 0) rt_end(answered);

  int status = 0;
  int operands = 0;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    if (!options_done && std::strcmp(argv[i], "--") == 0) {
      options_done = true;
      continue;
    }
    ++operands;
    if (!copy_operand(argv[i])) status = STATUS_FAILED;
  }
  if (operands == 0 && !copy("-")) status = STATUS_FAILED;
  rt_end(status);
}
