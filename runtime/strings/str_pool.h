// String descriptors, the fixed pool of temporary descriptors and the capacity policy of their
// text storage. Producers of text hand it out in a temporary; consumers release what they get.
#pragma once

#include <cstdint>

// A text pointer, a length and a capacity. The storage holds capacity + 1 bytes so that every
// producer can write a NUL after the text, although no operation reads the text's end from it.
struct StrDesc {
  char* data;        // null when there is no storage
  int32_t length;    // bits 0..30 the text length; bit 31 STR_TEMP_FLAG
  int32_t capacity;  // text bytes the storage holds, terminator excluded; 0 without storage
};

// Whoever receives a descriptor with this bit as an operand owns its text and frees it after use;
// a pool descriptor also goes back to the pool.
constexpr uint32_t STR_TEMP_FLAG = 0x80000000u;
constexpr int32_t STR_LENGTH_MASK = 0x7FFFFFFF;

inline int32_t str_text_length(const StrDesc* desc) { return desc->length & STR_LENGTH_MASK; }
inline bool str_is_temp(const StrDesc* desc) {
  return (static_cast<uint32_t>(desc->length) & STR_TEMP_FLAG) != 0;
}

// Three zeros outside the pool and never flagged: what number text hands out when no temporary
// can be had, so that releasing it does nothing.
extern StrDesc empty_string;

constexpr int32_t TEMP_DESC_COUNT = 256;

struct TempDescNode {
  TempDescNode* next;
  TempDescNode* prev;
  StrDesc desc;
};

// The free list is singly linked through prev and runs from free_first. The in-use list is doubly
// linked, newest first: prev points toward in_use_first, next toward in_use_last, so that a
// descriptor is given back in constant time whatever its age.
struct TempDescPool {
  int32_t in_use_count;
  TempDescNode* in_use_last;
  TempDescNode* in_use_first;
  TempDescNode* free_first;
  TempDescNode nodes[TEMP_DESC_COUNT];
};

// All zero at process start; set up by the first str_temp_take.
extern TempDescPool str_temp_pool;

// A zeroed pool descriptor, or null while all TEMP_DESC_COUNT are in use. The first takes run in
// ascending address order; afterwards the descriptor given back last is the next one taken.
StrDesc* str_temp_take();
// 0 when desc is a pool descriptor (recognised by its address alone): it is zeroed and back on
// the free list, its text not freed. -1 for any other address, nothing done. A pool descriptor
// that is already free is left where it is (result 0), so that a second release cannot link a
// node into both lists.
int32_t str_temp_give_back(StrDesc* desc);

// Sizes desc for len text bytes. The storage aims at 36 bytes per started 32 and is kept while it
// is large enough and at most about 8/7 of that aim; otherwise it is reallocated (with preserve
// non-zero, keeping the text) or replaced, and an exact-size block is tried when the aim cannot be
// had. Writes no text. Null on failure: with preserve the descriptor is then unchanged, without it
// the descriptor is empty. A negative len fails with nothing changed.
StrDesc* str_resize(StrDesc* desc, int32_t len, int32_t preserve);
// Sizes desc (a new pool descriptor when null) for len bytes, dropping its text, and flags it a
// temporary. Null on failure; a taken pool descriptor then goes back.
StrDesc* str_alloc_temp(StrDesc* desc, int32_t len);
// Frees a temporary's text, then gives a pool descriptor back: 0 for a pool descriptor, -1 for
// null or any other descriptor.
int32_t str_release(StrDesc* desc);
// Frees the storage and zeroes all three fields; nothing happens without storage.
void str_free_text(StrDesc* desc);
// Gives desc fresh storage for len bytes (a multiple of 32, or exactly len when that cannot be
// had), treating whatever it held as uninitialised. Null, with three zeros, on failure.
StrDesc* str_buffer_init(StrDesc* desc, int32_t len);
// Copies n bytes and writes a NUL after them (at dst[0] when nothing is copied).
void str_copy_terminated(char* dst, const char* src, int32_t n);
// The first of the n bytes from p that differs from ch, or p + n. Bytes compare as signed 8-bit.
const char* str_skip_leading(const char* p, int32_t n, char ch);
// The last of the n bytes from p that is neither ch nor NUL, so that result - p + 1 is the length
// to keep. When all are such bytes the result is the address one before p; it is formed as an
// integer, so compute the kept length from the addresses as integers, not by pointer subtraction.
const char* str_skip_trailing(const char* p, int32_t n, char ch);

// The pool as at process start, for tests; texts still held by pool descriptors are not freed.
void str_pool_reset();
