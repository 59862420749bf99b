// Waiting for a time or for a key, whichever comes first.
#pragma once

#include <cstdint>

// Long waits are cut into slices so that a key can end them early.
constexpr uint32_t SLEEP_SLICE_MS = 50;
// The shortest wait that looks at the keyboard; anything shorter is one plain sleep.
constexpr int32_t SLEEP_KEY_TEST_MIN_MS = 100;
constexpr int32_t SLEEP_FOR_KEY = -1;

// ms = SLEEP_FOR_KEY waits for a key without a time limit; from SLEEP_KEY_TEST_MIN_MS on, the
// wait tests the keyboard before every slice but the last remainder; 0 to 99 is one sleep; below
// -1 returns at once. Keys that end a wait stay in the key ring.
void rt_sleep(int32_t ms);
