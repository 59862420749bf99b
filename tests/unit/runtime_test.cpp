#include "runtime/core/runtime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "runtime/core/error.h"
#include "tests/unit/support/failing_allocator.h"

#if RT_HAS_SSE
#include <xmmintrin.h>
#endif

namespace {

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_init_count = 0;
    std::memset(&rt_context, 0, sizeof rt_context);
  }
};

TEST_F(RuntimeTest, NestedInitOnlyCountsAndKeepsTheContext) {
  char arg0[] = "prog";
  char* argv[] = {arg0, nullptr};
  rt_init();
  rt_start(1, argv, 2);
  rt_init();
  EXPECT_EQ(rt_init_count, 2);
  EXPECT_EQ(rt_context.argc, 1);
  EXPECT_EQ(rt_context.argv, argv);
  EXPECT_EQ(rt_context.compat_mode, 2);
  rt_exit();
  rt_exit();
  EXPECT_EQ(rt_init_count, 0);
  // Nothing is torn down by the last rt_exit.
  EXPECT_EQ(rt_context.compat_mode, 2);
}

TEST_F(RuntimeTest, FirstInitClearsTheContext) {
  rt_context.compat_mode = 1;
  rt_context.argc = 3;
  rt_init();
  EXPECT_EQ(rt_context.compat_mode, 0);
  EXPECT_EQ(rt_context.argc, 0);
  for (void* slot : rt_context.slots) EXPECT_EQ(slot, nullptr);
}

#if defined(__i386__) || defined(__x86_64__)
TEST_F(RuntimeTest, InitSetsExtendedPrecisionAndRoundToNearest) {
  const uint16_t saved = rt_fpu_control();
  // Start from a 53-bit significand and round-toward-zero, as some C runtimes leave it.
  uint16_t cw = static_cast<uint16_t>((saved & ~FPU_PRECISION_ROUNDING_MASK) | 0x0E00);
  __asm__ volatile("fldcw %0" : : "m"(cw));
  rt_init();
  const uint16_t after = rt_fpu_control();
  EXPECT_EQ(after & FPU_PRECISION_ROUNDING_MASK, FPU_EXTENDED_NEAREST);
  // The exception masks stay as they were.
  EXPECT_EQ(after & 0x3F, saved & 0x3F);
  // 1 + 2^-60 survives in a long double only at a 64-bit significand.
  volatile long double one = 1.0L;
  volatile long double tiny = 0x1p-60L;
  EXPECT_NE(one + tiny, one);
  __asm__ volatile("fldcw %0" : : "m"(saved));
}
#endif

#if RT_HAS_SSE
// Out of line, so that the division stays between the changes of the rounding mode around it.
[[gnu::noinline]] double tenth() {
  volatile double one = 1.0, ten = 10.0;
  return one / ten;
}

TEST_F(RuntimeTest, InitSetsTheSseRoundingToNearest) {
  const uint32_t saved = rt_sse_control();
  // Start from round-toward-zero.
  _mm_setcsr(saved | SSE_ROUNDING_MASK);
  const double truncated = tenth();
  rt_init();
  const uint32_t after = rt_sse_control();
  const double rounded = tenth();
  _mm_setcsr(saved);
  EXPECT_EQ(after & SSE_ROUNDING_MASK, SSE_NEAREST);
  // The exception masks and the other modes stay as they were.
  EXPECT_EQ(after & ~SSE_ROUNDING_MASK & ~0x3Fu, saved & ~SSE_ROUNDING_MASK & ~0x3Fu);
  // 0.1 lies nearer the double above it than the one below: only round-to-nearest gives it.
  EXPECT_NE(truncated, 0.1);
  EXPECT_EQ(rounded, 0.1);
}
#endif

TEST_F(RuntimeTest, ErrorNumberStartsAtZeroAndKeepsTheLastCode) {
  EXPECT_EQ(err_get(), ERR_NONE);
  EXPECT_EQ(err_set(ERR_NO_OPERATION), ERR_NO_OPERATION);
  EXPECT_EQ(err_get(), ERR_NO_OPERATION);
  EXPECT_EQ(err_get(), ERR_NO_OPERATION);
  err_set(ERR_NONE);
  EXPECT_EQ(err_get(), ERR_NONE);
}

TEST_F(RuntimeTest, SlotIsAllocatedOnceAndLaterSizesAreIgnored) {
  void* first = tls_slot(3, 16);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::memcmp(first, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), 0);
  EXPECT_EQ(tls_slot(3, 4096), first);
  EXPECT_EQ(rt_context.slots[3], first);
}

TEST_F(RuntimeTest, ErrorNumberSurvivesAFailedSlotAllocation) {
  FailingAllocator failing;
  failing.fail_all = true;
  EXPECT_EQ(err_get(), ERR_NONE);
  err_set(ERR_NO_OPERATION);
  EXPECT_EQ(err_get(), ERR_NO_OPERATION);
}

TEST(RuntimeDeathTest, EndExitsWithTheStatusAfterRtExit) {
  EXPECT_EXIT(
      {
        rt_init_count = 0;
        // Registered before the constructors: runs after rt_exit.
        std::atexit([] {
          if (rt_init_count != 0) std::_Exit(8);
        });
        rt_run_constructors();
        // Registered after the constructors: runs before rt_exit, which must still see the count.
        std::atexit([] {
          if (rt_init_count != 1) std::_Exit(9);
        });
        rt_end(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(rt_end(3), ::testing::ExitedWithCode(3), "");
}

}  // namespace
