// Pool temporaries holding a given text, as the runtime's producers of text hand them out.
#pragma once

#include <cstring>
#include <string>

#include "runtime/strings/str_pool.h"

// Null when the pool or the allocator has nothing to give.
inline StrDesc* temp_with(const std::string& bytes) {
  StrDesc* d = str_alloc_temp(nullptr, static_cast<int32_t>(bytes.size()));
  if (d == nullptr) return nullptr;
  std::memcpy(d->data, bytes.data(), bytes.size());
  d->data[bytes.size()] = '\0';
  return d;
}
