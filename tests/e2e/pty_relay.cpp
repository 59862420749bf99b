// A terminal that never answers the cursor query, shown through the terminal it runs in: it
// starts CMD on a pseudo-terminal of its own (CMD's controlling terminal, CMD in its foreground)
// and passes every byte CMD writes there on to its own standard output, except the cursor
// queries, which it counts and drops. So the pane the relay runs in shows exactly what CMD sent
// to a terminal that stays silent. POSIX only.
//
//   pty_relay -s COLSxROWS [-i INPUT] -l LOG -r REPORT CMD [ARG...]
//
// The pseudo-terminal reports COLS x ROWS (0x0 too, as a terminal that does not know its size);
// CMD's standard input is INPUT when given, else the pseudo-terminal. LOG gets every byte CMD
// wrote, queries included; REPORT gets "queries N" once CMD has ended, and the relay ends with
// CMD's status.
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pty_tools.h"

namespace {

constexpr char CURSOR_QUERY[] = "\x1b[6n";
constexpr size_t QUERY_LENGTH = sizeof CURSOR_QUERY - 1;

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: pty_relay -s COLSxROWS [-i INPUT] -l LOG -r REPORT CMD [ARG...]\n");
  std::exit(2);
}

// Drops the queries from the bytes on their way to the screen, also when one arrives in pieces.
class QueryFilter {
 public:
  explicit QueryFilter(int out) : out_(out) {}
  void feed(const char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      held_ += bytes[i];
      if (held_.size() == QUERY_LENGTH && held_ == CURSOR_QUERY) {
        ++queries_;
        held_.clear();
      } else if (held_.compare(0, held_.size(), CURSOR_QUERY, held_.size()) != 0) {
        // Not a query after all: its first byte goes out, and the rest may start one.
        write_all(out_, held_.data(), 1);
        const std::string rest = held_.substr(1);
        held_.clear();
        feed(rest.data(), rest.size());
      }
    }
  }
  void finish() {
    write_all(out_, held_.data(), held_.size());
    held_.clear();
  }
  int queries() const { return queries_; }

 private:
  int out_;
  std::string held_;
  int queries_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int cols = -1, rows = -1;
  const char* input = nullptr;
  const char* log_path = nullptr;
  const char* report_path = nullptr;
  int opt;
  while ((opt = getopt(argc, argv, "+s:i:l:r:")) != -1) {
    switch (opt) {
      case 's':
        if (std::sscanf(optarg, "%dx%d", &cols, &rows) != 2 || cols < 0 || rows < 0) usage();
        break;
      case 'i':
        input = optarg;
        break;
      case 'l':
        log_path = optarg;
        break;
      case 'r':
        report_path = optarg;
        break;
      default:
        usage();
    }
  }
  if (cols < 0 || !log_path || !report_path || optind >= argc) usage();

  FILE* log = std::fopen(log_path, "wb");
  if (!log) {
    std::perror("pty_relay: log");
    return 1;
  }
  winsize size{};
  size.ws_col = static_cast<unsigned short>(cols);
  size.ws_row = static_cast<unsigned short>(rows);
  // CMD in a session of its own, with the pseudo-terminal as its controlling terminal and itself
  // in the terminal's foreground: a program the user started there.
  int master;
  const pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) {
    std::perror("pty_relay: pseudo-terminal");
    return 1;
  }
  if (child == 0) {
    if (input) {
      const int in = open(input, O_RDONLY);
      if (in < 0 || dup2(in, 0) < 0) _exit(126);
      close(in);
    }
    execvp(argv[optind], argv + optind);
    _exit(127);
  }

  QueryFilter filter(STDOUT_FILENO);
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // EIO once no process has the pseudo-terminal open any more.
    if (n <= 0) break;
    std::fwrite(buffer, 1, static_cast<size_t>(n), log);
    filter.feed(buffer, static_cast<size_t>(n));
  }
  filter.finish();
  std::fclose(log);

  const int code = wait_for(child);
  if (FILE* report = std::fopen(report_path, "w")) {
    std::fprintf(report, "queries %d\n", filter.queries());
    std::fclose(report);
  }
  return code;
}
