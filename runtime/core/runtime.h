// Start-up, shut-down and the one process-wide record of the runtime.
#pragma once

#include <cstdint>

constexpr int RT_SLOT_COUNT = 5;

struct RuntimeContext {
  int32_t argc;
  char** argv;
  void* slots[RT_SLOT_COUNT];  // context slots; slot 0 holds the error state
  int32_t compat_mode;
};

extern RuntimeContext rt_context;

// What the process was started with that the context does not hold: which of its standard
// streams (0 input, 1 output, 2 error) it lacked. On POSIX systems the platform gives such a
// stream's number a stand-in (/dev/null), so that no file of the runtime's takes it; a program
// that reads or writes the stream itself learns here that there was none. Recorded by rt_init.
struct RuntimeStartup {
  bool std_closed[3];
};
extern RuntimeStartup rt_startup;

// rt_init calls not yet matched by rt_exit; outside the context so that clearing it keeps this.
extern int32_t rt_init_count;

void rt_init();
void rt_start(int32_t argc, char** argv, int32_t compat_mode);
[[noreturn]] void rt_end(int32_t status);
void rt_exit();

// The program's static constructor runner: rt_init once per process, then rt_exit registered
// as an exit-time function, so that every exit-time function registered later runs before it.
void rt_run_constructors();

// x87 control word: precision control (bits 8-9) and rounding control (bits 10-11).
constexpr uint16_t FPU_PRECISION_ROUNDING_MASK = 0x0F00;
constexpr uint16_t FPU_EXTENDED_NEAREST = 0x0300;
// The x87 control word, or 0 on a processor without one.
uint16_t rt_fpu_control();

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE__)
#define RT_HAS_SSE 1
#else
#define RT_HAS_SSE 0
#endif
// MXCSR, the SSE unit's control and status register: rounding control in bits 13-14.
constexpr uint32_t SSE_ROUNDING_MASK = 0x6000;
constexpr uint32_t SSE_NEAREST = 0x0000;
// MXCSR, or 0 on a processor without SSE.
uint32_t rt_sse_control();
