// Reads the console input through platform() and reports every key event and control event, so
// that the end-to-end scripts can type at the terminal backend in tmux and see what the runtime
// would be given. It draws nothing itself: the report goes to a file (or to standard error).
//
//   input_probe [-r REPORT] [-t | -e]
//
// Report lines:
//   ready PID                     the input has been looked at once (a terminal is in our mode)
//   key D VK SCAN CH STATE        one key event: D is 1 for a press, 0 for a release; the rest
//                                 in hexadecimal (VK, SCAN, CH two digits, STATE three)
//   ctrl TYPE                     the control handler was called with TYPE
//   end                           the probe ends after a close it took (-e)
// With -t the handler takes close, logoff and shutdown (returns 1) and the probe goes on
// reading, as a program that is slow to end; with -e it takes them and the probe ends with
// status 0, as a program whose key wait sees the close; otherwise the handler passes every event
// on (returns 0).
//
// Keys with a meaning: q ends the probe with status 0, S makes it crash on a null pointer.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/platform/platform.h"
#include "tests/e2e/probe_ready.h"

namespace {

constexpr uint32_t IDLE_MS = 10;

FILE* report = stderr;
bool takes_close = false;
bool ends_on_close = false;
std::atomic<bool> closed{false};

int32_t on_ctrl(uint32_t ctrl_type) {
  std::fprintf(report, "ctrl %u\n", ctrl_type);
  std::fflush(report);
  if (!takes_close) return 0;
  if (ctrl_type != CTRL_EVENT_CLOSE && ctrl_type != CTRL_EVENT_LOGOFF &&
      ctrl_type != CTRL_EVENT_SHUTDOWN)
    return 0;
  if (ends_on_close) closed.store(true);
  return 1;
}

void crash() {
  volatile int* nowhere = nullptr;
  *nowhere = 1;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-r") == 0 && i + 1 < argc) {
      report = std::fopen(argv[++i], "w");
      if (!report) return 2;
    } else if (std::strcmp(argv[i], "-t") == 0) {
      takes_close = true;
    } else if (std::strcmp(argv[i], "-e") == 0) {
      takes_close = true;
      ends_on_close = true;
    } else {
      std::fprintf(stderr, "usage: input_probe [-r REPORT] [-t | -e]\n");
      return 2;
    }
  }
  Platform& p = platform();
  Handle in = p.std_handle(STD_INPUT);
  if (!p.set_ctrl_handler(on_ctrl, true)) return 3;

  bool ready = false;
  for (;;) {
    InputRecord r;
    uint32_t count = 0;
    if (!p.peek_input(in, &r, 1, &count)) count = 0;
    if (!ready) {
      ready = true;
      report_ready(report);
    }
    if (count == 0) {
      if (closed.load()) {
        std::fprintf(report, "end\n");
        std::fflush(report);
        p.set_ctrl_handler(on_ctrl, false);
        std::exit(0);
      }
      p.sleep(IDLE_MS);
      continue;
    }
    if (!p.read_input(in, &r, 1, &count) || count == 0) continue;
    if (r.event_type != INPUT_KEY_EVENT) continue;
    const KeyEvent& k = r.key;
    std::fprintf(report, "key %d %02X %02X %02X %03X\n", k.key_down ? 1 : 0, k.virtual_key,
                 k.scan_code, k.ascii_char, k.control_state);
    std::fflush(report);
    if (!k.key_down) continue;
    if (k.ascii_char == 'q') {
      p.set_ctrl_handler(on_ctrl, false);
      std::exit(0);
    }
    if (k.ascii_char == 'S') crash();
  }
}
