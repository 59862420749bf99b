// fault_probe: the benchmark, or conprint's print path, with chosen allocation calls failing (on
// the Windows build with the lock's semaphores in memory, as bench_probe has them).
//
//   fault_probe FIRST COUNT bench|print
//
// Allocation calls (malloc, realloc and calloc of the runtime's allocation hook, counted
// together from 1) fail from number FIRST on, COUNT of them in a row, or every one from FIRST on
// when COUNT is 0; FIRST 0 fails none. "bench" runs bench_main; "print" copies standard input to
// channel 0 as conprint does. Standard output carries only what the program itself writes. At
// exit, standard error gets one line per allocation call, "call K KIND SIZE ok|failed", and then
// "calls N", so that tests/e2e/fault_injection_test.sh can tell which site each call was and
// when FIRST has passed the last one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "bench/bench_driver.h"
#include "runtime/core/alloc.h"
#include "runtime/core/runtime.h"
#include "runtime/platform/virtual/virtual_semaphore.h"
#include "tools/conprint.h"

namespace {

// The trace lives in static storage: the allocator must not allocate to keep it.
constexpr int TRACE_MAX = 512;
struct Call {
  const char* kind;
  std::size_t size;
  bool failed;
};
Call trace[TRACE_MAX];
long calls = 0;
long first_failing = 0;
long failing_count = 0;

bool next_call_fails(const char* kind, std::size_t size) {
  ++calls;
  const bool fails = first_failing > 0 && calls >= first_failing &&
                     (failing_count == 0 || calls < first_failing + failing_count);
  if (calls <= TRACE_MAX) trace[calls - 1] = Call{kind, size, fails};
  return fails;
}

void* probe_malloc(std::size_t size) {
  return next_call_fails("malloc", size) ? nullptr : std::malloc(size);
}
void* probe_realloc(void* block, std::size_t size) {
  return next_call_fails("realloc", size) ? nullptr : std::realloc(block, size);
}
void* probe_calloc(std::size_t count, std::size_t size) {
  return next_call_fails("calloc", count * size) ? nullptr : std::calloc(count, size);
}
void probe_free(void* block) { std::free(block); }

const Allocator PROBE{probe_malloc, probe_realloc, probe_calloc, probe_free};

void report() {
  for (long i = 0; i < calls && i < TRACE_MAX; ++i)
    std::fprintf(stderr, "call %ld %s %zu %s\n", i + 1, trace[i].kind, trace[i].size,
                 trace[i].failed ? "failed" : "ok");
  std::fprintf(stderr, "calls %ld\n", calls);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[3], "bench") != 0 && std::strcmp(argv[3], "print") != 0)) {
    std::fprintf(stderr, "usage: fault_probe FIRST COUNT bench|print\n");
    return 2;
  }
  first_failing = std::strtol(argv[1], nullptr, 10);
  failing_count = std::strtol(argv[2], nullptr, 10);
  // Registered before the runtime's own exit-time functions, so it runs after all of them and
  // sees every call.
  std::atexit(report);
#ifdef _WIN32
  // The trace's lines end in LF alone on every platform, for the script that reads them.
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  alloc_install(&PROBE);
#if defined(SEMAPHORE_OF_THE_KERNEL)
  // The lock's semaphores in memory: the point here is the allocation sites, and under Wine
  // every pick's kernel semaphore costs two round trips to its server. They allocate nothing
  // through the runtime. Static: the process ends through exit.
  static VirtualSemaphores in_memory;
#endif
  if (std::strcmp(argv[3], "bench") == 0) bench_main(1, argv);
  conprint_main(1, argv);
}
