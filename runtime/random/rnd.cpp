#include "runtime/random/rnd.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "runtime/core/runtime.h"
#include "runtime/random/timer.h"

RndGenerator rnd_current = rnd_gen_auto;
double rnd_last = 0.0;
uint32_t rnd_lcg_state = RND_LCG_INITIAL;
MtState rnd_mt = {MT_NOT_SEEDED, {}};

namespace {

constexpr uint32_t LCG32_MULTIPLIER = 1664525;
constexpr uint32_t LCG32_INCREMENT = 1013904223;
constexpr uint32_t LCG24_MULTIPLIER = 16598013;
constexpr uint32_t LCG24_INCREMENT = 12820163;
constexpr uint32_t LOW_24_BITS = 0xFFFFFF;
constexpr int MT_SHIFT = 397;
constexpr uint32_t MT_UPPER = 0x80000000;
constexpr uint32_t MT_LOWER = 0x7FFFFFFF;
constexpr uint32_t MT_MATRIX = 0x9908B0DF;

// Out-of-range and NaN seeds truncate to the x87 "integer indefinite" value; a C++ conversion
// of such a value would be undefined, so the rule is written out.
int32_t truncate_to_int32(double x) {
  if (x > -2147483649.0 && x < 2147483648.0) return static_cast<int32_t>(x);
  return std::numeric_limits<int32_t>::min();
}

int64_t truncate_to_int64(double x) {
  if (x >= -0x1p63 && x < 0x1p63) return static_cast<int64_t>(x);
  return std::numeric_limits<int64_t>::min();
}

int32_t default_algorithm() {
  if (rt_context.compat_mode == 1) return RND_ALG_CLIB;
  if (rt_context.compat_mode == 2) return RND_ALG_LCG24;
  return RND_ALG_MT;
}

// A rand() wider than 15 bits is narrowed to its top 15, the best-mixed bits of common rand()s.
int rand15() {
  constexpr int RAND_BITS = std::bit_width(static_cast<unsigned>(RAND_MAX));
  return std::rand() >> (RAND_BITS - 15);
}

uint32_t mt_twist(uint32_t word, uint32_t next, uint32_t partner) {
  uint32_t y = (word & MT_UPPER) | (next & MT_LOWER);
  return partner ^ (y >> 1) ^ ((y & 1) ? MT_MATRIX : 0);
}

// The recurrence in index order, in three runs so that no index needs a modulo: up to word 226
// the partner word lies ahead and is still old; from word 227 it has wrapped and is already
// new; the last word pairs with word 0, new as well.
void mt_regenerate() {
  uint32_t* w = rnd_mt.words;
  int i = 0;
  for (; i < MT_WORDS - MT_SHIFT; ++i) w[i] = mt_twist(w[i], w[i + 1], w[i + MT_SHIFT]);
  for (; i < MT_WORDS - 1; ++i) w[i] = mt_twist(w[i], w[i + 1], w[i + MT_SHIFT - MT_WORDS]);
  w[i] = mt_twist(w[i], w[0], w[MT_SHIFT - 1]);
  rnd_mt.next_index = 0;
}

}  // namespace

void rnd_seed(double seed, int32_t algorithm) {
  if (algorithm == RND_ALG_DEFAULT) algorithm = default_algorithm();
  if (seed == -1.0) seed = static_cast<double>(timer_seconds());
  switch (algorithm) {
    case RND_ALG_CLIB:
      rnd_current = rnd_gen_clib;
      std::srand(static_cast<unsigned>(truncate_to_int32(seed)));
      std::rand();
      break;
    case RND_ALG_LCG32:
      rnd_current = rnd_gen_lcg32;
      rnd_lcg_state = static_cast<uint32_t>(truncate_to_int64(seed));
      break;
    case RND_ALG_LCG24: {
      rnd_current = rnd_gen_lcg24;
      uint32_t hi = static_cast<uint32_t>(std::bit_cast<uint64_t>(seed) >> 32);
      rnd_lcg_state = (((hi >> 16) ^ (hi & 0xFFFF)) << 8) | (rnd_lcg_state & 0xFF);
      break;
    }
    default:
      rnd_current = rnd_gen_mt;
      rnd_mt.words[0] = static_cast<uint32_t>(truncate_to_int64(seed));
      for (int i = 1; i < MT_WORDS; ++i)
        rnd_mt.words[i] = rnd_mt.words[i - 1] * LCG32_MULTIPLIER + LCG32_INCREMENT;
      rnd_mt.next_index = MT_WORDS;
      break;
  }
}

double rnd_gen_auto(float arg) {
  if (rt_context.compat_mode == 1) {
    rnd_current = rnd_gen_clib;
  } else if (rt_context.compat_mode == 2) {
    rnd_current = rnd_gen_lcg24;
    rnd_lcg_state = RND_LCG_INITIAL;
  } else {
    rnd_seed(0.0, RND_ALG_DEFAULT);
  }
  return rnd(arg);
}

double rnd_gen_clib(float arg) {
  if (arg == 0.0f) return rnd_last;
  return rand15() * 0x1p-15;
}

double rnd_gen_lcg32(float arg) {
  if (arg != 0.0f) rnd_lcg_state = rnd_lcg_state * LCG32_MULTIPLIER + LCG32_INCREMENT;
  return rnd_lcg_state * 0x1p-32;
}

double rnd_gen_lcg24(float arg) {
  if (arg == 0.0f) return rnd_lcg_state * 0x1p-24;
  if (arg < 0.0f) {
    uint32_t b = std::bit_cast<uint32_t>(arg);
    rnd_lcg_state = (b & LOW_24_BITS) + (b >> 24);
  }
  rnd_lcg_state = (rnd_lcg_state * LCG24_MULTIPLIER + LCG24_INCREMENT) & LOW_24_BITS;
  return rnd_lcg_state * 0x1p-24;
}

double rnd_gen_mt(float arg) {
  if (arg == 0.0f) return rnd_last;
  if (rnd_mt.next_index == MT_NOT_SEEDED) rnd_seed(static_cast<double>(RND_LCG_INITIAL), RND_ALG_MT);
  if (rnd_mt.next_index >= MT_WORDS) mt_regenerate();
  return rnd_mt_temper(rnd_mt.words[rnd_mt.next_index++]);
}

void rnd_reset() {
  rnd_current = rnd_gen_auto;
  rnd_last = 0.0;
  rnd_lcg_state = RND_LCG_INITIAL;
  rnd_mt.next_index = MT_NOT_SEEDED;
  std::memset(rnd_mt.words, 0, sizeof rnd_mt.words);
}
