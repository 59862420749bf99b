// Runs a program on a pseudo-terminal of its own (its controlling terminal, 80 x 24) that plays
// a terminal which answers nothing (no cursor report, no size report), or answers each cursor
// question with the bytes given. For the cases a real terminal (tmux) cannot show, such as an
// answer to the cursor query that comes late, or twice.
//
//   pty_run [-a ANSWER] KEYS SCREEN CMD [ARG...]
//
// Everything the program writes to the terminal is appended to the file SCREEN as it comes.
// Bytes written to KEYS (a fifo, created by the caller) are typed at the terminal. With -a, each
// cursor question (ESC [ 6 n) the program writes is answered with ANSWER. pty_run ends when the
// program does, with its exit status (128 + the signal if a signal ended it).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "pty_tools.h"

namespace {

constexpr char CURSOR_QUERY[] = "\x1b[6n";

// Answers each question among the bytes the program writes, also one that comes in pieces.
class Answerer {
 public:
  Answerer(int master, const char* answer) : master_(master), answer_(answer) {}
  void feed(const char* bytes, size_t n) {
    if (!answer_) return;
    seen_.append(bytes, n);
    for (size_t at; (at = seen_.find(CURSOR_QUERY)) != std::string::npos;) {
      write_all(master_, answer_, std::strlen(answer_));
      seen_.erase(0, at + sizeof CURSOR_QUERY - 1);
    }
    // What may be the first bytes of a question the next read ends.
    const size_t keep = sizeof CURSOR_QUERY - 2;
    if (seen_.size() > keep) seen_.erase(0, seen_.size() - keep);
  }

 private:
  int master_;
  const char* answer_;
  std::string seen_;
};

}  // namespace

int main(int argc, char** argv) {
  const char* answer = nullptr;
  if (argc > 2 && std::strcmp(argv[1], "-a") == 0) {
    answer = argv[2];
    argv += 2;
    argc -= 2;
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: pty_run [-a ANSWER] KEYS SCREEN CMD [ARG...]\n");
    return 2;
  }
  // Read and write: the fifo never ends for us, however often the caller opens and closes it.
  const int keys = open(argv[1], O_RDWR | O_CLOEXEC);
  const int screen = open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (keys < 0 || screen < 0) {
    std::perror("pty_run");
    return 2;
  }
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 24;
  // A session of its own, with the pseudo-terminal as its controlling terminal.
  int master;
  const pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) {
    std::perror("pty_run");
    return 2;
  }
  if (child == 0) {
    execvp(argv[3], argv + 3);
    _exit(127);
  }

  Answerer answerer(master, answer);
  char buffer[4096];
  for (;;) {
    pollfd p[2] = {{master, POLLIN, 0}, {keys, POLLIN, 0}};
    if (poll(p, 2, 100) < 0 && errno != EINTR) break;
    if (p[0].revents & POLLIN) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) {
        write_all(screen, buffer, n);
        answerer.feed(buffer, static_cast<size_t>(n));
      }
    } else if (p[0].revents & (POLLHUP | POLLERR)) {
      // Every descriptor of the terminal is closed: the program has ended, or is about to.
      break;
    }
    if (p[1].revents & POLLIN) {
      const ssize_t n = read(keys, buffer, sizeof buffer);
      if (n > 0) write_all(master, buffer, n);
    }
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      // What it wrote last is still to be read; whatever it left running must not hold us.
      fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
      ssize_t n;
      while ((n = read(master, buffer, sizeof buffer)) > 0) write_all(screen, buffer, n);
      return status_of(status);
    }
  }
  return wait_for(child);
}
