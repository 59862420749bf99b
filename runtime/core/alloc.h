// Every heap allocation of the runtime goes through here, so that a test can make the n-th
// call fail; a program pays one pointer load per call for it.
#pragma once

#include <cstddef>

struct Allocator {
  void* (*malloc)(std::size_t size);
  void* (*realloc)(void* block, std::size_t size);
  void* (*calloc)(std::size_t count, std::size_t size);
  void (*free)(void* block);
};

// The allocator in force; starts as the C library's.
extern const Allocator* rt_allocator;

// Installs a, or the C library's allocator when a is null; returns the one it replaces.
const Allocator* alloc_install(const Allocator* a);

inline void* rt_malloc(std::size_t size) { return rt_allocator->malloc(size); }
inline void* rt_realloc(void* block, std::size_t size) { return rt_allocator->realloc(block, size); }
inline void* rt_calloc(std::size_t count, std::size_t size) {
  return rt_allocator->calloc(count, size);
}
inline void rt_free(void* block) { rt_allocator->free(block); }
