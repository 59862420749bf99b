// bench_probe: choice_bench itself, but on the Windows build with its lock's semaphores in
// memory. There every pick otherwise makes two kernel calls, under Wine two round trips to its
// server (a whole run takes seconds); the scripts whose point is the program's input, output and
// exit rather than its lock run this in its place. Elsewhere it is choice_bench unchanged.
#include "bench/bench_driver.h"
#include "runtime/platform/virtual/virtual_semaphore.h"

int main(int argc, char** argv) {
#if defined(SEMAPHORE_OF_THE_KERNEL)
  // Static: bench_main ends the process through exit, after the list has freed its semaphore.
  static VirtualSemaphores in_memory;
#endif
  bench_main(argc, argv);
}
