// A program that waits for a key as choice_bench's key wait does (rt_sleep without a time
// limit), then reports the key code that ended the wait and ends with status 0, so that the
// end-to-end scripts can see which keys end the wait, and that a console that goes away ends it
// too, without the benchmark's timing before it.
//
//   key_wait_probe REPORT [GONE]
//
// With GONE (the Windows build), the probe lets go of its console once the file GONE exists, as
// if the console's host had ended under it: its console handles stop working from then on.
//
// Report lines:
//   ready PID       the keyboard has been tested once (a terminal is in the key wait's mode)
//   gone            the console has been let go of
//   key CODE        the key code that ended the wait, in hexadecimal (6BFF for Alt+F4, the close)
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

#include "runtime/core/runtime.h"
#include "runtime/input/keyboard.h"
#include "runtime/input/sleep.h"
#include "tests/e2e/probe_ready.h"

namespace {

FILE* report = nullptr;

#ifdef _WIN32
const char* gone_file = nullptr;

DWORD WINAPI let_go_of_the_console(void*) {
  while (GetFileAttributesA(gone_file) == INVALID_FILE_ATTRIBUTES) Sleep(20);
  // The error is read after the call: the arguments of one call come in no set order.
  if (FreeConsole())
    std::fprintf(report, "gone\n");
  else
    std::fprintf(report, "gone failed %lu\n", GetLastError());
  std::fflush(report);
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: key_wait_probe REPORT [GONE]\n");
    return 2;
  }
  report = std::fopen(argv[1], "w");
  if (!report) return 2;
  rt_run_constructors();
  rt_start(argc, argv, 0);
  key_pressed();
  report_ready(report);
  if (argc == 3) {
#ifdef _WIN32
    gone_file = argv[2];
    HANDLE thread = CreateThread(nullptr, 0, let_go_of_the_console, nullptr, 0, nullptr);
    if (!thread) return 3;
    CloseHandle(thread);
#else
    return 2;
#endif
  }
  rt_sleep(SLEEP_FOR_KEY);
  std::fprintf(report, "key %X\n", static_cast<unsigned>(key_read(1)));
  std::fclose(report);
  rt_end(0);
}
