#include "runtime/core/runtime.h"

#include <cstdlib>
#include <cstring>

#if RT_HAS_SSE
#include <xmmintrin.h>
#endif

#include "runtime/platform/platform.h"

RuntimeContext rt_context;
RuntimeStartup rt_startup;
int32_t rt_init_count;

namespace {

// Intermediate results formed "at extended precision" are long double; on x87 their precision
// follows the control word, which some C runtimes start at a 53-bit significand.
void fpu_set_extended_nearest() {
#if defined(__i386__) || defined(__x86_64__)
  const auto cw = static_cast<uint16_t>((rt_fpu_control() & ~FPU_PRECISION_ROUNDING_MASK) |
                                        FPU_EXTENDED_NEAREST);
  __asm__ volatile("fldcw %0" : : "m"(cw));
#endif
}

// On x86-64 the SSE unit does all float and double arithmetic, and its rounding is its own.
void sse_set_nearest() {
#if RT_HAS_SSE
  _mm_setcsr((rt_sse_control() & ~SSE_ROUNDING_MASK) | SSE_NEAREST);
#endif
}

}  // namespace

uint16_t rt_fpu_control() {
#if defined(__i386__) || defined(__x86_64__)
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
#else
  return 0;
#endif
}

uint32_t rt_sse_control() {
#if RT_HAS_SSE
  return _mm_getcsr();
#else
  return 0;
#endif
}

void rt_init() {
  if (rt_init_count++ != 0) return;
  std::memset(&rt_context, 0, sizeof rt_context);
  for (int n = 0; n < 3; ++n) rt_startup.std_closed[n] = platform_std_closed_at_start(n);
  fpu_set_extended_nearest();
  sse_set_nearest();
}

void rt_start(int32_t argc, char** argv, int32_t compat_mode) {
  rt_context.argc = argc;
  rt_context.argv = argv;
  rt_context.compat_mode = compat_mode;
}

void rt_end(int32_t status) { std::exit(status); }

void rt_exit() { --rt_init_count; }

void rt_run_constructors() {
  static bool ran = false;
  if (ran) return;
  ran = true;
  rt_init();
  std::atexit(rt_exit);
}
