// A program that waits for keys as choice_bench's key wait does (key_pressed, then a short sleep,
// again and again) and shows what its key ring holds after a flood of keys, so that the
// end-to-end scripts can check that a flood keeps the newest keys and costs no memory.
//
//   key_flood_probe REPORT GO [TEXT]
//
// With TEXT, it first prints TEXT and a line end on channel 0, as a program's output before its
// key wait (the first output asks the terminal where its cursor is).
// It tests the keyboard until the newest key in the ring is '.', the flood's last key; then it
// waits, without reading the ring, until the file GO exists, so that the script can read its
// memory; then it reads the ring empty and ends with status 0.
//
// Report lines:
//   ready PID       the keyboard has been tested once (a terminal is in the key wait's mode)
//   flooded         the '.' is in the ring
//   keys N TEXT     the N keys the ring gave, oldest first, as characters ('?' for an extended key)
#include <cstdio>
#include <string>

#include "runtime/core/runtime.h"
#include "runtime/output/channels.h"
#include "runtime/input/keyboard.h"
#include "runtime/input/sleep.h"
#include "tests/e2e/probe_ready.h"

namespace {

constexpr int32_t POLL_MS = 10;
constexpr int32_t LAST_KEY = '.';

// The newest key in the ring. Nothing pushes meanwhile: the pump runs on this thread, and the
// control handler's thread pushes only for a close, which the script does not send.
int32_t newest_key() {
  const KeyRing& ring = keyboard.ring;
  if (ring.write_index == ring.read_index) return KEY_NONE;
  return ring.codes[(ring.write_index - 1) & KEY_RING_MASK];
}

bool exists(const char* path) {
  FILE* f = std::fopen(path, "r");
  if (!f) return false;
  std::fclose(f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: key_flood_probe REPORT GO [TEXT]\n");
    return 2;
  }
  FILE* report = std::fopen(argv[1], "w");
  if (!report) return 2;
  rt_run_constructors();
  rt_start(argc, argv, 0);
  if (argc == 4) print_text(0, argv[3], PRINT_END_LINE);

  key_pressed();
  report_ready(report);
  while (newest_key() != LAST_KEY) {
    key_pressed();
    rt_sleep(POLL_MS);
  }
  std::fprintf(report, "flooded\n");
  std::fflush(report);
  while (!exists(argv[2])) rt_sleep(POLL_MS);

  std::string text;
  for (int32_t code; (code = key_read(1)) != KEY_NONE;)
    text += code <= 255 ? static_cast<char>(code) : '?';
  std::fprintf(report, "keys %zu %s\n", text.size(), text.c_str());
  std::fclose(report);
  rt_end(0);
}
