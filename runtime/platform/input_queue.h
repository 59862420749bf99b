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
  // A reader that takes every pending record (the key pump) would never be done with an input
  // that never ends (/dev/urandom, `yes | prog`, a flood of keys): after a read-ahead the queue
  // shows empty once before the next, so that each round ends. True when the caller may read
  // ahead now, into the empty queue; the next time only after show() has shown it empty.
  bool take_read_ahead() {
    if (count_ != 0 || !may_read_ahead_) return false;
    may_read_ahead_ = false;
    return true;
  }
  // copy(), for a caller to whom the queue shows what it holds: showing it empty allows the next
  // read-ahead.
  uint32_t show(InputRecord* out, uint32_t n) {
    n = copy(out, n);
    if (n == 0) may_read_ahead_ = true;
    return n;
  }
  // Drops the n oldest records, n at most size().
  void drop(uint32_t n) {
    head_ = (head_ + n) % ROOM;
    count_ -= n;
  }
  void clear() {
    head_ = count_ = 0;
    may_read_ahead_ = true;
  }

 private:
  InputRecord records_[ROOM]{};
  uint32_t head_ = 0;
  uint32_t count_ = 0;
  bool may_read_ahead_ = true;  // the queue has shown empty since the last read-ahead
};
