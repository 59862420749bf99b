// One key as the console reports it, for tests that compare decoded key events.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>

struct Key {
  uint16_t vk;
  uint16_t scan;
  uint8_t ch;
  uint32_t state;
  bool operator==(const Key&) const = default;
};

inline void PrintTo(const Key& k, std::ostream* os) {
  char text[64];
  std::snprintf(text, sizeof text, "{vk %02X scan %02X ch %02X state %03X}", k.vk, k.scan, k.ch,
                k.state);
  *os << text;
}
