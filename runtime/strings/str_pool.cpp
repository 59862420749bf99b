#include "runtime/strings/str_pool.h"

#include <cstring>

#include "runtime/core/alloc.h"

StrDesc empty_string;
TempDescPool str_temp_pool;

namespace {

constexpr int32_t CAPACITY_STEP = 32;

void zero_desc(StrDesc* desc) {
  desc->data = nullptr;
  desc->length = 0;
  desc->capacity = 0;
}

// Capacity aims are formed in 64 bits: for lengths near the top of int32 they no longer fit a
// capacity, and such an aim counts as an allocation that failed, leaving the exact-size attempt.
int64_t rounded_to_step(int32_t len) {
  return (static_cast<int64_t>(len) + CAPACITY_STEP - 1) / CAPACITY_STEP * CAPACITY_STEP;
}

int64_t capacity_target(int32_t len) {
  const int64_t rounded = rounded_to_step(len);
  return rounded + rounded / 8;
}

bool fits_capacity(int64_t target) { return target <= INT32_MAX; }

// Storage for len bytes and their terminating zero from get (an allocation of that many bytes):
// the aim when it fits a capacity and can be had, else exactly len. The descriptor takes the
// storage and its capacity only when there is some; otherwise it is left as it was.
template <typename Get>
bool take_storage(StrDesc* desc, int64_t aim, int32_t len, Get get) {
  char* data = nullptr;
  int32_t capacity = len;
  if (fits_capacity(aim)) {
    data = static_cast<char*>(get(static_cast<std::size_t>(aim) + 1));
    capacity = static_cast<int32_t>(aim);
  }
  if (data == nullptr) {
    data = static_cast<char*>(get(static_cast<std::size_t>(len) + 1));
    capacity = len;
    if (data == nullptr) return false;
  }
  desc->data = data;
  desc->capacity = capacity;
  return true;
}

int32_t with_flag_of(int32_t old_length, int32_t len) {
  return static_cast<int32_t>(static_cast<uint32_t>(len) |
                              (static_cast<uint32_t>(old_length) & STR_TEMP_FLAG));
}

// The node whose desc lies at this address, found by comparing integers: pointer arithmetic on
// an address outside the array would itself be undefined.
TempDescNode* node_of(const StrDesc* desc) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(desc);
  const uintptr_t first = reinterpret_cast<uintptr_t>(&str_temp_pool.nodes[0].desc);
  const uintptr_t last =
      reinterpret_cast<uintptr_t>(&str_temp_pool.nodes[TEMP_DESC_COUNT - 1].desc);
  if (address < first || address > last) return nullptr;
  const uintptr_t offset = address - first;
  if (offset % sizeof(TempDescNode) != 0) return nullptr;
  return &str_temp_pool.nodes[offset / sizeof(TempDescNode)];
}

// Free nodes always have a null next; of the in-use nodes only the last one has.
bool node_in_use(const TempDescNode* node) {
  return node->next != nullptr || node == str_temp_pool.in_use_last;
}

}  // namespace

StrDesc* str_temp_take() {
  TempDescPool& pool = str_temp_pool;
  if (pool.free_first == nullptr && pool.in_use_last == nullptr) {
    pool.in_use_count = 0;
    pool.in_use_first = nullptr;
    for (int32_t i = 0; i < TEMP_DESC_COUNT; ++i) {
      pool.nodes[i].next = nullptr;
      pool.nodes[i].prev = i + 1 < TEMP_DESC_COUNT ? &pool.nodes[i + 1] : nullptr;
    }
    pool.free_first = &pool.nodes[0];
  }
  TempDescNode* node = pool.free_first;
  if (node == nullptr) return nullptr;
  pool.free_first = node->prev;

  node->prev = nullptr;
  node->next = pool.in_use_first;
  if (pool.in_use_first == nullptr) {
    pool.in_use_last = node;
  } else {
    pool.in_use_first->prev = node;
  }
  pool.in_use_first = node;
  ++pool.in_use_count;

  zero_desc(&node->desc);
  return &node->desc;
}

int32_t str_temp_give_back(StrDesc* desc) {
  TempDescNode* node = node_of(desc);
  if (node == nullptr) return -1;
  TempDescPool& pool = str_temp_pool;
  if (node_in_use(node)) {
    if (node->next != nullptr) {
      node->next->prev = node->prev;
    } else {
      pool.in_use_last = node->prev;
    }
    if (node->prev != nullptr) {
      node->prev->next = node->next;
    } else {
      pool.in_use_first = node->next;
    }
    --pool.in_use_count;
    node->next = nullptr;
    node->prev = pool.free_first;
    pool.free_first = node;
  }
  zero_desc(&node->desc);
  return 0;
}

StrDesc* str_resize(StrDesc* desc, int32_t len, int32_t preserve) {
  if (desc == nullptr || len < 0) return nullptr;
  const int64_t target = capacity_target(len);
  const int32_t capacity = desc->capacity;
  const bool reuse = desc->data != nullptr && capacity >= len && capacity - capacity / 8 <= target;
  if (!reuse) {
    if (preserve == 0) str_free_text(desc);
    // A reallocation that fails leaves the old block where it was, for the exact-size attempt.
    const bool had =
        preserve != 0
            ? take_storage(desc, target, len,
                           [desc](std::size_t n) { return rt_realloc(desc->data, n); })
            : take_storage(desc, target, len, [](std::size_t n) { return rt_malloc(n); });
    if (!had) return nullptr;
  }
  desc->length = with_flag_of(desc->length, len);
  return desc;
}

StrDesc* str_alloc_temp(StrDesc* desc, int32_t len) {
  const bool taken = desc == nullptr;
  if (taken) {
    desc = str_temp_take();
    if (desc == nullptr) return nullptr;
  }
  if (str_resize(desc, len, 0) == nullptr) {
    if (taken) str_temp_give_back(desc);
    return nullptr;
  }
  desc->length = static_cast<int32_t>(static_cast<uint32_t>(desc->length) | STR_TEMP_FLAG);
  return desc;
}

int32_t str_release(StrDesc* desc) {
  if (desc == nullptr) return -1;
  if (str_is_temp(desc)) str_free_text(desc);
  return str_temp_give_back(desc);
}

void str_free_text(StrDesc* desc) {
  if (desc == nullptr || desc->data == nullptr) return;
  rt_free(desc->data);
  zero_desc(desc);
}

StrDesc* str_buffer_init(StrDesc* desc, int32_t len) {
  if (desc == nullptr) return nullptr;
  zero_desc(desc);
  if (len < 0) return nullptr;
  if (!take_storage(desc, rounded_to_step(len), len, [](std::size_t n) { return rt_malloc(n); }))
    return nullptr;
  desc->length = len;
  return desc;
}

void str_copy_terminated(char* dst, const char* src, int32_t n) {
  if (src != nullptr && n > 0) {
    std::memcpy(dst, src, static_cast<std::size_t>(n));
    dst[n] = '\0';
  } else {
    dst[0] = '\0';
  }
}

const char* str_skip_leading(const char* p, int32_t n, char ch) {
  if (p == nullptr || n <= 0) return p;
  const int8_t c = static_cast<int8_t>(ch);
  int32_t i = 0;
  while (i < n && static_cast<int8_t>(p[i]) == c) ++i;
  return p + i;
}

const char* str_skip_trailing(const char* p, int32_t n, char ch) {
  if (p == nullptr || n <= 0) return p;
  const int8_t c = static_cast<int8_t>(ch);
  for (int32_t i = n - 1; i >= 0; --i) {
    const int8_t byte = static_cast<int8_t>(p[i]);
    if (byte != c && byte != 0) return p + i;
  }
  return reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(p) - 1);
}

void str_pool_reset() { std::memset(&str_temp_pool, 0, sizeof str_temp_pool); }
