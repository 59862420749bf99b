// The console input records a backend has made of what it read, oldest first, waiting to be
// peeked at or read; a fixed room, with nothing allocated.
#pragma once

#include <cstdint>

#include "runtime/platform/platform.h"

template <uint32_t ROOM>
class InputQueue {
 public:
  uint32_t size() const { return count_; }
  uint32_t room() const { return ROOM - count_; }
  // The caller keeps to room().
  void push(const InputRecord& r) {
    records_[(head_ + count_) % ROOM] = r;
    ++count_;
  }
  // Copies up to n of the oldest records into out, leaving them queued; returns how many.
  uint32_t copy(InputRecord* out, uint32_t n) const {
    if (n > count_) n = count_;
    for (uint32_t i = 0; i < n; ++i) out[i] = records_[(head_ + i) % ROOM];
    return n;
  }
  // Drops the n oldest records, n at most size().
  void drop(uint32_t n) {
    head_ = (head_ + n) % ROOM;
    count_ -= n;
  }
  void clear() { head_ = count_ = 0; }

 private:
  InputRecord records_[ROOM]{};
  uint32_t head_ = 0;
  uint32_t count_ = 0;
};
