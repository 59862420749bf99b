// The temporary pool's lists, walked in full: a test that sees a corrupted pool at once, rather
// than a crash many operations later.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <set>

#include "runtime/strings/str_pool.h"

// Every node on exactly one list, both lists well linked, the count right.
inline ::testing::AssertionResult pool_intact() {
  const TempDescPool& pool = str_temp_pool;
  const TempDescNode* begin = &pool.nodes[0];
  const TempDescNode* end = begin + TEMP_DESC_COUNT;
  auto inside = [&](const TempDescNode* n) { return n >= begin && n < end; };
  std::set<const TempDescNode*> seen;
  int32_t in_use = 0;
  const TempDescNode* before = nullptr;
  for (const TempDescNode* n = pool.in_use_first; n != nullptr; n = n->next) {
    if (!inside(n)) return ::testing::AssertionFailure() << "in-use link leaves the array";
    if (!seen.insert(n).second) return ::testing::AssertionFailure() << "in-use list loops";
    if (n->prev != before) return ::testing::AssertionFailure() << "in-use prev link broken";
    before = n;
    ++in_use;
  }
  if (before != pool.in_use_last) return ::testing::AssertionFailure() << "in_use_last is wrong";
  if (in_use != pool.in_use_count) {
    return ::testing::AssertionFailure() << "in_use_count " << pool.in_use_count << ", list holds "
                                         << in_use;
  }
  for (const TempDescNode* n = pool.free_first; n != nullptr; n = n->prev) {
    if (!inside(n)) return ::testing::AssertionFailure() << "free link leaves the array";
    if (!seen.insert(n).second) return ::testing::AssertionFailure() << "node on two lists";
    if (n->next != nullptr) return ::testing::AssertionFailure() << "free node has a next link";
  }
  if (seen.size() != static_cast<std::size_t>(TEMP_DESC_COUNT)) {
    return ::testing::AssertionFailure() << seen.size() << " nodes reachable";
  }
  return ::testing::AssertionSuccess();
}
