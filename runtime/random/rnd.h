// Four pseudo-random generators behind one drawing operation. Every draw is a double in [0, 1).
#pragma once

#include <cstdint>

constexpr int32_t RND_ALG_DEFAULT = 0;
constexpr int32_t RND_ALG_CLIB = 1;
constexpr int32_t RND_ALG_LCG32 = 2;
constexpr int32_t RND_ALG_MT = 3;
constexpr int32_t RND_ALG_LCG24 = 4;

constexpr uint32_t RND_LCG_INITIAL = 327680;
constexpr int32_t MT_WORDS = 624;
constexpr int32_t MT_NOT_SEEDED = -1;

using RndGenerator = double (*)(float arg);

struct MtState {
  int32_t next_index;  // next word to temper; MT_NOT_SEEDED before the first seeding
  uint32_t words[MT_WORDS];
};

extern RndGenerator rnd_current;
extern double rnd_last;
extern uint32_t rnd_lcg_state;
extern MtState rnd_mt;

void rnd_seed(double seed, int32_t algorithm);

// The generators, reached through rnd_current; named here so that tests can tell which is in force.
double rnd_gen_auto(float arg);
double rnd_gen_clib(float arg);
double rnd_gen_lcg32(float arg);
double rnd_gen_mt(float arg);
double rnd_gen_lcg24(float arg);

// The twister's tempering of one word, scaled to [0, 1).
inline double rnd_mt_temper(uint32_t y) {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680;
  y ^= (y << 15) & 0xEFC60000;
  y ^= y >> 18;
  return y * 0x1p-32;
}

// The twister is the default generator and the one the choice list draws from on every pick;
// its common draw (a word left in the block, an argument other than zero) is made in line in
// the caller rather than through the indirect call, where a constant argument drops its test.
// Every other case takes the generator's own path.
inline double rnd(float arg) {
  if (rnd_current == rnd_gen_mt && arg != 0.0f &&
      static_cast<uint32_t>(rnd_mt.next_index) < static_cast<uint32_t>(MT_WORDS))
    return rnd_last = rnd_mt_temper(rnd_mt.words[rnd_mt.next_index++]);
  return rnd_last = rnd_current(arg);
}

// The state of process start. For tests.
void rnd_reset();
