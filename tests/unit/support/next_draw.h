// Steering the generator from a test: the draw the code under test makes next is one the test
// chose, so that a pick can be aimed at a running sum exactly.
#pragma once

#include <cstdint>

#include "runtime/random/rnd.h"

// Makes the next rnd(1.0) return r, a multiple of 2^-32 in [0, 1): the 32-bit congruential
// generator is put on the predecessor of r's state word.
inline void set_next_draw(double r) {
  constexpr uint32_t MULTIPLIER = 1664525, INCREMENT = 1013904223;
  uint32_t inverse = 1;  // MULTIPLIER is odd: Newton's iteration finds its inverse mod 2^32
  for (int i = 0; i < 5; ++i) inverse *= 2 - MULTIPLIER * inverse;
  rnd_seed(0.0, RND_ALG_LCG32);
  rnd_lcg_state = (static_cast<uint32_t>(r * 0x1p32) - INCREMENT) * inverse;
}
