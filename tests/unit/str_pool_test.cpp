#include "runtime/strings/str_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "runtime/core/alloc.h"
#include "tests/unit/support/failing_allocator.h"
#include "tests/unit/support/pool_check.h"

namespace {

StrDesc* node_desc(int i) { return &str_temp_pool.nodes[i].desc; }

bool flagged(const StrDesc& d) { return str_is_temp(&d); }

class StrPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { str_pool_reset(); }
  void TearDown() override { str_pool_reset(); }
};

// --- capacity policy ---

struct PolicyCase {
  const char* what;
  int32_t start_len;  // -1: an empty descriptor
  bool start_exact;   // the start block came from the exact-size fallback
  int32_t len;
  int32_t want_capacity;
  bool want_reused;
};

TEST_F(StrPoolTest, CapacityPolicy) {
  const PolicyCase cases[] = {
      {"empty to 0", -1, false, 0, 0, false},
      {"empty to 1", -1, false, 1, 36, false},
      {"empty to 5", -1, false, 5, 36, false},
      {"empty to 32", -1, false, 32, 36, false},
      {"empty to 33", -1, false, 33, 72, false},
      {"empty to 64", -1, false, 64, 72, false},
      {"empty to 65", -1, false, 65, 108, false},
      {"empty to 96", -1, false, 96, 108, false},
      {"36 reused for 1", 5, false, 1, 36, true},
      {"36 reused for 32", 5, false, 32, 36, true},
      {"36 reused for 36", 5, false, 36, 36, true},
      {"36 grows for 37", 5, false, 37, 72, false},
      {"36 given up for 0", 5, false, 0, 0, false},
      {"72 reused for 33", 40, false, 33, 72, true},
      {"72 reused for 72", 40, false, 72, 72, true},
      {"72 shrinks for 32", 40, false, 32, 36, false},
      {"108 reused for 65", 90, false, 65, 108, true},
      {"108 shrinks for 64", 90, false, 64, 72, false},
      {"capacity 0 reused for 0", 0, false, 0, 0, true},
      {"capacity 0 grows for 1", 0, false, 1, 36, false},
      {"exact 40 reused for 40", 40, true, 40, 40, true},
      {"exact 40 reused for 33", 40, true, 33, 40, true},
      {"exact 40 reused for 20 (40 - 5 <= 36)", 40, true, 20, 40, true},
      {"exact 40 grows for 41", 40, true, 41, 72, false},
      {"exact 20 reused for 20", 20, true, 20, 20, true},
      {"exact 20 shrinks for 1", 20, true, 1, 20, true},
  };
  for (const PolicyCase& c : cases) {
    for (int32_t preserve : {0, 1}) {
      SCOPED_TRACE(std::string(c.what) + (preserve ? ", preserving" : ", dropping"));
      StrDesc d{};
      if (c.start_len >= 0) {
        FailingAllocator failing;
        if (c.start_exact) failing.fail_calls = {1};
        ASSERT_EQ(str_alloc_temp(&d, c.start_len), &d);
        if (c.start_exact) {
          ASSERT_EQ(d.capacity, c.start_len);
        }
        std::memset(d.data, 'x', static_cast<std::size_t>(c.start_len));
      }
      const int32_t old_len = str_text_length(&d);
      const bool old_flag = flagged(d);
      const char* old_data = d.data;

      FailingAllocator recording;  // fails nothing: counts the calls and their sizes
      ASSERT_EQ(str_resize(&d, c.len, preserve), &d);
      EXPECT_EQ(d.capacity, c.want_capacity);
      EXPECT_EQ(str_text_length(&d), c.len);
      ASSERT_NE(d.data, nullptr);
      if (c.want_reused) {
        EXPECT_EQ(recording.calls, 0);
        EXPECT_EQ(d.data, old_data);
        EXPECT_EQ(flagged(d), old_flag);
      } else {
        EXPECT_EQ(recording.calls, 1);
        EXPECT_EQ(recording.last_size, static_cast<std::size_t>(c.want_capacity) + 1);
        // Dropping the text drops the flag with it; a kept block keeps it.
        EXPECT_EQ(flagged(d), preserve ? old_flag : false);
      }
      if (preserve || c.want_reused) {
        const int32_t kept = std::min(old_len, c.len);
        EXPECT_EQ(std::string(d.data, static_cast<std::size_t>(kept)),
                  std::string(static_cast<std::size_t>(kept), 'x'));
      }
      // The whole block is usable: the sanitizer build sees an overrun here.
      std::memset(d.data, 'y', static_cast<std::size_t>(d.capacity) + 1);
      str_free_text(&d);
    }
  }
}

TEST_F(StrPoolTest, ResizeKeepsTheFlagOnReuseAndWritesNoText) {
  StrDesc d{};
  ASSERT_EQ(str_alloc_temp(&d, 10), &d);
  std::memcpy(d.data, "0123456789", 11);
  ASSERT_EQ(str_resize(&d, 3, 0), &d);
  EXPECT_TRUE(flagged(d));
  EXPECT_EQ(str_text_length(&d), 3);
  EXPECT_STREQ(d.data, "0123456789");  // no terminator written at the new length
  str_free_text(&d);
}

TEST_F(StrPoolTest, ResizeRefusesNegativeLengthAndLeavesTheDescriptor) {
  StrDesc d{};
  ASSERT_EQ(str_alloc_temp(&d, 10), &d);
  const StrDesc before = d;
  FailingAllocator failing;
  EXPECT_EQ(str_resize(&d, -1, 0), nullptr);
  EXPECT_EQ(str_resize(&d, INT32_MIN, 1), nullptr);
  EXPECT_EQ(failing.calls, 0);
  EXPECT_EQ(d.data, before.data);
  EXPECT_EQ(d.length, before.length);
  EXPECT_EQ(d.capacity, before.capacity);
  str_free_text(&d);
}

// --- out of memory ---

struct OomCase {
  const char* what;
  int32_t preserve;
  std::set<int> fail;
  bool want_ok;
  int32_t want_capacity;  // when want_ok
};

TEST_F(StrPoolTest, ResizeOutOfMemory) {
  const OomCase cases[] = {
      {"dropping, aim fails", 0, {1}, true, 40},
      {"dropping, both fail", 0, {1, 2}, false, 0},
      {"preserving, aim fails", 1, {1}, true, 40},
      {"preserving, both fail", 1, {1, 2}, false, 0},
  };
  for (const OomCase& c : cases) {
    SCOPED_TRACE(c.what);
    FailingAllocator failing;
    StrDesc d{};
    ASSERT_EQ(str_alloc_temp(&d, 5), &d);
    std::memcpy(d.data, "hello", 6);
    const StrDesc before = d;
    const int calls_before = failing.calls;
    for (int n : c.fail) failing.fail_calls.insert(calls_before + n);

    StrDesc* r = str_resize(&d, 40, c.preserve);
    EXPECT_EQ(failing.calls - calls_before, 2);  // the aim, then the exact size
    if (c.want_ok) {
      ASSERT_EQ(r, &d);
      EXPECT_EQ(d.capacity, c.want_capacity);
      EXPECT_EQ(str_text_length(&d), 40);
      if (c.preserve) {
        EXPECT_TRUE(flagged(d));
        EXPECT_STREQ(d.data, "hello");
      } else {
        EXPECT_FALSE(flagged(d));
      }
      std::memset(d.data, 'z', 41);  // len + 1 bytes are there
    } else if (c.preserve) {
      // The old block, length, flag and capacity all stay as they were.
      EXPECT_EQ(r, nullptr);
      EXPECT_EQ(d.data, before.data);
      EXPECT_EQ(d.length, before.length);
      EXPECT_EQ(d.capacity, before.capacity);
      EXPECT_STREQ(d.data, "hello");
      EXPECT_EQ(failing.live, 1);
    } else {
      EXPECT_EQ(r, nullptr);
      EXPECT_EQ(d.data, nullptr);
      EXPECT_EQ(d.length, 0);
      EXPECT_EQ(d.capacity, 0);
      EXPECT_EQ(failing.live, 0);  // the old text went
    }
    str_free_text(&d);
    EXPECT_EQ(failing.live, 0);
  }
}

TEST_F(StrPoolTest, AllocTempOutOfMemory) {
  FailingAllocator failing;
  failing.fail_all = true;

  // A taken descriptor goes back, so the pool is as before and the same node comes next.
  StrDesc* t = str_alloc_temp(nullptr, 10);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(str_temp_pool.in_use_count, 0);
  EXPECT_TRUE(pool_intact());

  // A caller's descriptor is left empty by the failed sizing, and not flagged.
  failing.fail_all = false;
  StrDesc own{};
  ASSERT_EQ(str_alloc_temp(&own, 3), &own);
  failing.fail_all = true;
  EXPECT_EQ(str_alloc_temp(&own, 100), nullptr);
  EXPECT_EQ(own.data, nullptr);
  EXPECT_EQ(own.length, 0);
  EXPECT_EQ(own.capacity, 0);
  EXPECT_EQ(failing.live, 0);

  // One failure only: the exact-size fallback serves, and the result is a temporary.
  failing.fail_all = false;
  failing.fail_calls = {failing.calls + 1};
  StrDesc* u = str_alloc_temp(nullptr, 10);
  ASSERT_EQ(u, node_desc(0));
  EXPECT_EQ(u->capacity, 10);
  EXPECT_TRUE(flagged(*u));
  EXPECT_EQ(str_release(u), 0);
  EXPECT_EQ(failing.live, 0);
  EXPECT_TRUE(pool_intact());
}

TEST_F(StrPoolTest, BufferInit) {
  struct Case {
    int32_t len;
    std::set<int> fail;
    bool want_ok;
    int32_t want_capacity;
  };
  const Case cases[] = {
      {0, {}, true, 0},   {5, {}, true, 32},       {32, {}, true, 32},      {33, {}, true, 64},
      {5, {1}, true, 5},  {33, {1}, true, 33},     {5, {1, 2}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    FailingAllocator failing;
    failing.fail_calls = c.fail;
    // What the descriptor held is not ours to free or reuse.
    char unowned[4] = "abc";
    StrDesc d{unowned, static_cast<int32_t>(STR_TEMP_FLAG | 3u), 3};
    StrDesc* r = str_buffer_init(&d, c.len);
    EXPECT_EQ(failing.frees, 0);
    if (c.want_ok) {
      ASSERT_EQ(r, &d);
      EXPECT_NE(d.data, unowned);
      EXPECT_EQ(d.capacity, c.want_capacity);
      EXPECT_EQ(d.length, c.len);  // the flag is clear
      std::memset(d.data, 'q', static_cast<std::size_t>(d.capacity) + 1);
    } else {
      EXPECT_EQ(r, nullptr);
      EXPECT_EQ(d.data, nullptr);
      EXPECT_EQ(d.length, 0);
      EXPECT_EQ(d.capacity, 0);
    }
    str_free_text(&d);
    EXPECT_EQ(failing.live, 0);
  }
}

// --- the pool ---

TEST_F(StrPoolTest, TakesRunInAddressOrderUntilThePoolIsEmpty) {
  int taken = 0;
  while (StrDesc* d = str_temp_take()) {
    ASSERT_LT(taken, 256) << "a take past the pool's size";
    ASSERT_EQ(d, node_desc(taken)) << "take " << taken;
    EXPECT_EQ(str_temp_pool.in_use_first, &str_temp_pool.nodes[taken]);
    EXPECT_EQ(str_temp_pool.in_use_last, &str_temp_pool.nodes[0]);
    d->data = reinterpret_cast<char*>(d);  // a later take must zero it again
    d->length = 7;
    ++taken;
  }
  // The pool's size written out, not taken from the constant that sets it.
  EXPECT_EQ(taken, 256);
  EXPECT_EQ(str_temp_pool.in_use_count, 256);
  EXPECT_EQ(str_temp_take(), nullptr);
  EXPECT_EQ(str_temp_take(), nullptr);
  EXPECT_TRUE(pool_intact());

  EXPECT_EQ(str_temp_give_back(node_desc(100)), 0);
  StrDesc* again = str_temp_take();
  ASSERT_EQ(again, node_desc(100));
  EXPECT_EQ(again->data, nullptr);
  EXPECT_EQ(again->length, 0);
  EXPECT_EQ(again->capacity, 0);
  EXPECT_TRUE(pool_intact());
}

TEST_F(StrPoolTest, GiveBackFromAnyPlaceInTheInUseList) {
  std::vector<StrDesc*> taken;
  for (int i = 0; i < 6; ++i) taken.push_back(str_temp_take());
  // Oldest (the last node), newest (the first), then middle ones.
  for (int i : {0, 5, 2, 3}) {
    taken[i]->length = 99;
    EXPECT_EQ(str_temp_give_back(taken[i]), 0);
    EXPECT_EQ(taken[i]->length, 0);
    EXPECT_TRUE(pool_intact()) << "after giving back " << i;
  }
  EXPECT_EQ(str_temp_pool.in_use_count, 2);
  EXPECT_EQ(str_temp_pool.in_use_first, &str_temp_pool.nodes[4]);
  EXPECT_EQ(str_temp_pool.in_use_last, &str_temp_pool.nodes[1]);
  // The last given back is the next taken, then back through the order of giving.
  EXPECT_EQ(str_temp_take(), taken[3]);
  EXPECT_EQ(str_temp_take(), taken[2]);
  EXPECT_EQ(str_temp_take(), taken[5]);
  EXPECT_EQ(str_temp_take(), taken[0]);
  EXPECT_EQ(str_temp_take(), node_desc(6));
  EXPECT_TRUE(pool_intact());
}

TEST_F(StrPoolTest, GiveBackRecognisesPoolDescriptorsByAddressAlone) {
  str_temp_take();
  str_temp_take();
  const TempDescNode& n0 = str_temp_pool.nodes[0];
  const uintptr_t base = reinterpret_cast<uintptr_t>(&n0.desc);
  auto at = [](uintptr_t a) { return reinterpret_cast<StrDesc*>(a); };
  StrDesc own{};
  StrDesc* outside[] = {
      &own,
      &empty_string,
      at(base - sizeof(TempDescNode)),                          // the node before node 0
      at(base + TEMP_DESC_COUNT * sizeof(TempDescNode)),        // the node after node 255
      at(reinterpret_cast<uintptr_t>(&str_temp_pool.nodes[1])), // a node, not its desc
      at(base + sizeof(TempDescNode) + sizeof(void*)),          // inside node 1, misaligned
      at(reinterpret_cast<uintptr_t>(&str_temp_pool.nodes[1].desc.length)),
  };
  TempDescPool snapshot;
  std::memcpy(&snapshot, &str_temp_pool, sizeof snapshot);
  for (StrDesc* d : outside) {
    EXPECT_EQ(str_temp_give_back(d), -1);
    EXPECT_EQ(std::memcmp(&snapshot, &str_temp_pool, sizeof snapshot), 0);
  }
  EXPECT_EQ(str_release(&own), -1);
  EXPECT_EQ(str_release(nullptr), -1);
  EXPECT_EQ(std::memcmp(&snapshot, &str_temp_pool, sizeof snapshot), 0);
  EXPECT_EQ(str_temp_give_back(node_desc(1)), 0);
  EXPECT_EQ(str_temp_give_back(node_desc(0)), 0);
  EXPECT_EQ(str_temp_pool.in_use_count, 0);
  EXPECT_TRUE(pool_intact());
}

TEST_F(StrPoolTest, ASecondGiveBackLeavesTheListsIntact) {
  StrDesc* a = str_temp_take();
  StrDesc* b = str_temp_take();
  StrDesc* c = str_temp_take();
  ASSERT_EQ(str_release(b), 0);
  EXPECT_EQ(str_release(b), 0);
  EXPECT_EQ(str_temp_give_back(b), 0);
  EXPECT_EQ(str_temp_pool.in_use_count, 2);
  EXPECT_TRUE(pool_intact());
  // Still 254 distinct descriptors to be had, b first.
  EXPECT_EQ(str_temp_take(), b);
  std::set<StrDesc*> rest{a, b, c};
  for (StrDesc* d = str_temp_take(); d != nullptr; d = str_temp_take()) {
    EXPECT_TRUE(rest.insert(d).second);
  }
  EXPECT_EQ(rest.size(), static_cast<std::size_t>(TEMP_DESC_COUNT));
  EXPECT_TRUE(pool_intact());
}

TEST_F(StrPoolTest, GiveBackBeforeTheFirstTakeLeavesThePoolUnset) {
  EXPECT_EQ(str_temp_give_back(node_desc(7)), 0);
  EXPECT_EQ(str_temp_pool.free_first, nullptr);
  EXPECT_EQ(str_temp_pool.in_use_count, 0);
  EXPECT_EQ(str_temp_take(), node_desc(0));
  EXPECT_TRUE(pool_intact());
}

TEST_F(StrPoolTest, Release) {
  FailingAllocator failing;

  // A pool temporary: text freed, node back, descriptor zeroed.
  StrDesc* t = str_alloc_temp(nullptr, 8);
  ASSERT_EQ(t, node_desc(0));
  EXPECT_EQ(str_release(t), 0);
  EXPECT_EQ(failing.live, 0);
  EXPECT_EQ(t->data, nullptr);
  EXPECT_EQ(t->length, 0);
  EXPECT_EQ(str_temp_pool.free_first, &str_temp_pool.nodes[0]);

  // A pool descriptor without the flag: back to the pool, nothing freed.
  StrDesc* plain = str_temp_take();
  EXPECT_EQ(str_release(plain), 0);
  EXPECT_EQ(failing.frees, 1);
  EXPECT_EQ(str_temp_pool.in_use_count, 0);

  // A caller's temporary: text freed and zeroed, but it is not the pool's.
  StrDesc own{};
  ASSERT_EQ(str_alloc_temp(&own, 4), &own);
  EXPECT_TRUE(flagged(own));
  EXPECT_EQ(str_release(&own), -1);
  EXPECT_EQ(own.data, nullptr);
  EXPECT_EQ(own.length, 0);
  EXPECT_EQ(own.capacity, 0);
  EXPECT_EQ(failing.live, 0);

  // A caller's descriptor that is not a temporary keeps its text.
  ASSERT_EQ(str_buffer_init(&own, 4), &own);
  EXPECT_EQ(str_release(&own), -1);
  EXPECT_NE(own.data, nullptr);
  EXPECT_EQ(own.length, 4);
  EXPECT_EQ(failing.live, 1);
  str_free_text(&own);

  EXPECT_EQ(str_release(&empty_string), -1);
  EXPECT_EQ(empty_string.data, nullptr);
  EXPECT_EQ(empty_string.length, 0);
  EXPECT_EQ(empty_string.capacity, 0);
  EXPECT_TRUE(pool_intact());
}

TEST_F(StrPoolTest, FreeText) {
  str_free_text(nullptr);
  StrDesc bare{nullptr, static_cast<int32_t>(STR_TEMP_FLAG | 5u), 9};
  str_free_text(&bare);
  EXPECT_EQ(bare.length, static_cast<int32_t>(STR_TEMP_FLAG | 5u));
  EXPECT_EQ(bare.capacity, 9);

  FailingAllocator failing;
  StrDesc d{};
  ASSERT_EQ(str_alloc_temp(&d, 3), &d);
  str_free_text(&d);
  EXPECT_EQ(d.data, nullptr);
  EXPECT_EQ(d.length, 0);
  EXPECT_EQ(d.capacity, 0);
  EXPECT_EQ(failing.live, 0);
}

// --- byte helpers ---

TEST_F(StrPoolTest, CopyTerminated) {
  struct Case {
    const char* src;
    int32_t n;
    const char* want;  // the buffer up to and including its first NUL
  };
  const Case cases[] = {
      {"abc", 3, "abc"}, {"abc", 2, "ab"}, {"abc", 0, ""}, {"abc", -4, ""}, {nullptr, 3, ""},
  };
  for (const Case& c : cases) {
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    str_copy_terminated(buf, c.src, c.n);
    EXPECT_STREQ(buf, c.want);
    EXPECT_EQ(buf[std::strlen(c.want) + 1], '#') << "wrote past the terminator";
  }
  char buf[4] = "zzz";
  str_copy_terminated(buf, "a\0b", 3);  // a counted copy, NULs and all
  EXPECT_EQ(std::memcmp(buf, "a\0b\0", 4), 0);
}

TEST_F(StrPoolTest, SkipLeadingAndTrailing) {
  struct Case {
    const char* bytes;
    int32_t n;
    char ch;
    int32_t want_leading;   // offset of the result from p
    int32_t want_trailing;  // offset, -1 for the address before p
  };
  const Case cases[] = {
      {"ab  ", 4, ' ', 0, 1},
      {"    ", 4, ' ', 4, -1},
      {"  ab", 4, ' ', 2, 3},
      {"  ab", 2, ' ', 2, -1},   // n bounds the scan both ways
      {"ab\0\0", 4, ' ', 0, 1},  // NUL is skipped at the end like ch, and only there
      {"\0\0ab", 4, ' ', 0, 3},
      {"a \0 ", 4, ' ', 0, 0},
      {"xxxy", 4, 'x', 3, 3},
      {"\xA0\xA0z\xA0", 4, '\xA0', 2, 2},  // bytes above 127 compare as the same signed byte
      {"ab", 0, ' ', 0, 0},
      {"ab", -1, ' ', 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(&c - cases);
    const char* p = c.bytes;
    EXPECT_EQ(str_skip_leading(p, c.n, c.ch) - p, c.want_leading);
    const auto trailing = reinterpret_cast<uintptr_t>(str_skip_trailing(p, c.n, c.ch));
    EXPECT_EQ(static_cast<intptr_t>(trailing - reinterpret_cast<uintptr_t>(p)), c.want_trailing);
  }
  EXPECT_EQ(str_skip_leading(nullptr, 4, ' '), nullptr);
  EXPECT_EQ(str_skip_trailing(nullptr, 4, ' '), nullptr);
}

}  // namespace
