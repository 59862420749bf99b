// An allocator that fails on chosen calls, for the out-of-memory paths of the runtime.
#pragma once

#include <cstdlib>
#include <set>

#include "runtime/core/alloc.h"

// Installed for its lifetime: calls number 1, 2, ... of malloc, realloc and calloc (counted
// together) fail when their number is in fail_calls, or when fail_all is set. free always works.
class FailingAllocator {
 public:
  FailingAllocator() { previous_ = alloc_install(&table_); current_ = this; }
  ~FailingAllocator() {
    alloc_install(previous_);
    current_ = nullptr;
  }
  FailingAllocator(const FailingAllocator&) = delete;
  FailingAllocator& operator=(const FailingAllocator&) = delete;

  std::set<int> fail_calls;
  bool fail_all = false;
  int calls = 0;      // allocation calls so far, failed ones included
  int live = 0;       // blocks handed out and not yet freed (realloc to a new block counts once)
  int frees = 0;
  std::size_t last_size = 0;  // bytes the last allocation call asked for

 private:
  static bool fails(std::size_t size) {
    ++current_->calls;
    current_->last_size = size;
    return current_->fail_all || current_->fail_calls.count(current_->calls) != 0;
  }
  static void* do_malloc(std::size_t n) {
    if (fails(n)) return nullptr;
    void* p = std::malloc(n);
    if (p) ++current_->live;
    return p;
  }
  static void* do_realloc(void* p, std::size_t n) {
    if (fails(n)) return nullptr;
    void* q = std::realloc(p, n);
    if (!p && q) ++current_->live;
    return q;
  }
  static void* do_calloc(std::size_t c, std::size_t n) {
    if (fails(c * n)) return nullptr;
    void* p = std::calloc(c, n);
    if (p) ++current_->live;
    return p;
  }
  static void do_free(void* p) {
    if (!p) return;
    ++current_->frees;
    --current_->live;
    std::free(p);
  }

  static inline FailingAllocator* current_ = nullptr;
  const Allocator table_{do_malloc, do_realloc, do_calloc, do_free};
  const Allocator* previous_ = nullptr;
};
