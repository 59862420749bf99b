#include "runtime/input/sleep.h"

#include "runtime/input/keyboard.h"
#include "runtime/platform/platform.h"

void rt_sleep(int32_t ms) {
  if (ms == SLEEP_FOR_KEY) {
    // The test comes first: a key that arrived before the wait ends it without sleeping.
    while (!key_pressed()) platform().sleep(SLEEP_SLICE_MS);
    return;
  }
  if (ms >= SLEEP_KEY_TEST_MIN_MS) {
    do {
      if (key_pressed()) return;
      platform().sleep(SLEEP_SLICE_MS);
      ms -= static_cast<int32_t>(SLEEP_SLICE_MS);
    } while (ms > static_cast<int32_t>(SLEEP_SLICE_MS));
    // The remainder (1 to 50 ms) is slept out whole; a key in it is seen by the next test.
    platform().sleep(static_cast<uint32_t>(ms));
    return;
  }
  if (ms >= 0) platform().sleep(static_cast<uint32_t>(ms));
}
