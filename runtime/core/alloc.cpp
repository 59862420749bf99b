/*
 * Forwards to the C library's heap by default, through a replaceable table of functions.
 */
#include "runtime/core/alloc.h"

#include <cstdlib>

namespace {
void* c_malloc(std::size_t size) { return std::malloc(size); }
void* c_realloc(void* block, std::size_t size) { return std::realloc(block, size); }
void* c_calloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }
void c_free(void* block) { std::free(block); }
constexpr Allocator C_LIBRARY = {c_malloc, c_realloc, c_calloc, c_free};
}  // namespace

const Allocator* rt_allocator = &C_LIBRARY;

const Allocator* alloc_install(const Allocator* a) {
  const Allocator* previous = rt_allocator;
  // Live blocks are not tracked, so the new table's realloc and free must accept them.
  rt_allocator = a ? a : &C_LIBRARY;
  return previous;
}
