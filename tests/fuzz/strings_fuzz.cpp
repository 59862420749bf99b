// strings_fuzz: string descriptors, the temporary pool and concatenation, against a model.
//
// The input is a program: each operation is a byte naming it followed by its argument bytes
// (bytes past the end read as 0), on OWN_COUNT descriptors the harness owns and on the pool
// temporaries it holds. The operations: write text into a descriptor (as a producer does after
// sizing it), str_resize, str_alloc_temp on an own descriptor and on none (a take), a burst of
// takes to exhaust the pool, str_concat of texts and descriptors, str_release, str_free_text, a
// second release of a descriptor already back in the pool, give-backs of addresses outside the
// pool, and str_from_double / str_from_single in compat_mode 0 and 2. Every operation that
// allocates can be told to find the next one or two allocations failing; a request above
// ALLOC_LIMIT fails as memory that is not there.
//
// The model holds, for every descriptor, whether it has storage, its exact length word (flag
// included), its capacity under the capacity policy and the bytes of its text that are known;
// for the pool, the order of the in-use list (newest first) and of the free list (next taken
// first). After every operation every descriptor is compared with its model (text bytes, length,
// flag, capacity, the terminator producers write, and one read of the last byte of the storage
// so that AddressSanitizer sees a block smaller than capacity + 1), and the pool's lists are
// walked: in_use_count, every link in both directions, both ends, and the free list's order.
// At the end everything is released: the pool must be empty and no allocated block left.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "runtime/core/alloc.h"
#include "runtime/core/runtime.h"
#include "runtime/strings/str_pool.h"
#include "runtime/strings/str_text.h"

namespace {

constexpr int OWN_COUNT = 6;
constexpr std::size_t ALLOC_LIMIT = 1 << 20;

[[noreturn]] void fail(const char* what, long a = 0, long b = 0) {
  std::fprintf(stderr, "strings_fuzz: %s (%ld, %ld)\n", what, a, b);
  std::abort();
}

void expect(bool ok, const char* what, long a = 0, long b = 0) {
  if (!ok) fail(what, a, b);
}

// ---- The allocator: counts live blocks and fails on request ----

struct Heap {
  long live = 0;
  long calls = 0;
  int fail_next = 0;  // the next this many calls fail
};
Heap heap;

bool refuse(std::size_t size) {
  ++heap.calls;
  bool refused = size > ALLOC_LIMIT;
  if (heap.fail_next > 0) {
    --heap.fail_next;
    refused = true;
  }
  return refused;
}

void* counted_malloc(std::size_t size) {
  if (refuse(size)) return nullptr;
  void* p = std::malloc(size);
  if (p) ++heap.live;
  return p;
}
void* counted_realloc(void* block, std::size_t size) {
  if (refuse(size)) return nullptr;
  void* p = std::realloc(block, size);
  if (p && !block) ++heap.live;
  return p;
}
void* counted_calloc(std::size_t count, std::size_t size) {
  if (refuse(count * size)) return nullptr;
  void* p = std::calloc(count, size);
  if (p) ++heap.live;
  return p;
}
void counted_free(void* block) {
  if (!block) return;
  --heap.live;
  std::free(block);
}
const Allocator COUNTED{counted_malloc, counted_realloc, counted_calloc, counted_free};

// ---- The model ----

struct Model {
  bool has_data = false;
  int32_t length = 0;  // the whole length word, flag included
  int32_t capacity = 0;
  std::string known;   // the first known.size() bytes of the text
  bool terminated = false;  // a NUL follows the text
};

int32_t text_length(const Model& m) { return m.length & STR_LENGTH_MASK; }
bool is_flagged(const Model& m) { return (static_cast<uint32_t>(m.length) & STR_TEMP_FLAG) != 0; }
int32_t with_flag(int32_t len, bool flag) {
  return static_cast<int32_t>(static_cast<uint32_t>(len) | (flag ? STR_TEMP_FLAG : 0u));
}

int64_t policy_target(int32_t len) {
  const int64_t r = (static_cast<int64_t>(len) + 31) / 32 * 32;
  return r + r / 8;
}

// Which size the allocations of one sizing get, by the order they are tried: the policy's aim
// (when it fits a capacity), then the exact size. Consumes the injected failures as the
// allocator will. -1: both failed.
int64_t predict_allocation(int32_t len, int* fail_next) {
  const int64_t target = policy_target(len);
  const int64_t attempts[2] = {target <= INT32_MAX ? target : -1, len};
  for (int64_t capacity : attempts) {
    if (capacity < 0) continue;
    bool refused = static_cast<uint64_t>(capacity) + 1 > ALLOC_LIMIT;
    if (*fail_next > 0) {
      --*fail_next;
      refused = true;
    }
    if (!refused) return capacity;
  }
  return -1;
}

// The model of str_resize; returns whether it succeeds.
bool model_resize(Model& m, int32_t len, bool preserve, int* fail_next) {
  if (len < 0) return false;
  const int64_t target = policy_target(len);
  const bool reuse = m.has_data && m.capacity >= len && m.capacity - m.capacity / 8 <= target;
  const std::size_t keep = std::min(m.known.size(), static_cast<std::size_t>(len));
  if (reuse) {
    m.length = with_flag(len, is_flagged(m));
    m.known.resize(keep);
    m.terminated = false;
    return true;
  }
  bool flag = is_flagged(m);
  if (!preserve) {
    if (m.has_data) {
      m = Model{};
      flag = false;
    }
    m.known.clear();
  }
  const int64_t capacity = predict_allocation(len, fail_next);
  if (capacity < 0) {
    if (!preserve) m = Model{};
    return false;
  }
  m.has_data = true;
  m.capacity = static_cast<int32_t>(capacity);
  m.length = with_flag(len, flag);
  if (preserve) m.known.resize(keep);
  m.terminated = false;
  return true;
}

void model_free_text(Model& m) {
  if (m.has_data) m = Model{};
}

// ---- The harness state ----

struct Held {
  StrDesc* desc;
  Model model;
};

struct State {
  StrDesc own[OWN_COUNT];
  Model own_model[OWN_COUNT];
  std::deque<Held> held;        // the in-use list as the model sees it, newest first
  std::deque<int> free_nodes;   // the free list, next taken first
  bool pool_started = false;
};

// The node of a pool descriptor, or -1; by integers, as an address outside the array may be.
int node_index(const StrDesc* desc) {
  const auto address = reinterpret_cast<uintptr_t>(desc);
  const auto first = reinterpret_cast<uintptr_t>(&str_temp_pool.nodes[0].desc);
  if (address < first) return -1;
  const uintptr_t offset = address - first;
  if (offset % sizeof(TempDescNode) != 0 || offset / sizeof(TempDescNode) >= TEMP_DESC_COUNT)
    return -1;
  return static_cast<int>(offset / sizeof(TempDescNode));
}

long index_of(const TempDescNode* node) { return static_cast<long>(node - str_temp_pool.nodes); }

void check_desc(const StrDesc* d, const Model& m, const char* what) {
  expect((d->data != nullptr) == m.has_data, what, m.has_data);
  expect(d->length == m.length, "length word differs from the model", d->length, m.length);
  expect(d->capacity == m.capacity, "capacity differs from the model", d->capacity, m.capacity);
  if (!m.has_data) return;
  expect(text_length(m) <= m.capacity, "text longer than its capacity", text_length(m));
  expect(std::memcmp(d->data, m.known.data(), m.known.size()) == 0, "text differs from the model",
         static_cast<long>(m.known.size()));
  if (m.terminated) expect(d->data[text_length(m)] == '\0', "text without its terminator");
  volatile char last = d->data[d->capacity];
  (void)last;
}

void check_pool(const State& s) {
  const TempDescPool& pool = str_temp_pool;
  expect(pool.in_use_count == static_cast<int32_t>(s.held.size()), "in_use_count differs",
         pool.in_use_count, static_cast<long>(s.held.size()));
  if (!s.pool_started) return;
  const TempDescNode* prev = nullptr;
  const TempDescNode* node = pool.in_use_first;
  for (const Held& h : s.held) {
    expect(node != nullptr, "in-use list ends early");
    expect(&node->desc == h.desc, "in-use list out of order", index_of(node));
    expect(node->prev == prev, "in-use node's prev link is wrong", index_of(node));
    prev = node;
    node = node->next;
  }
  expect(node == nullptr, "in-use list longer than the model");
  expect(pool.in_use_last == prev, "in_use_last is not the last in-use node");
  node = pool.free_first;
  for (int index : s.free_nodes) {
    expect(node == &str_temp_pool.nodes[index], "free list out of order", index);
    expect(node->next == nullptr, "free node with a next link", index);
    expect(node->desc.data == nullptr && node->desc.length == 0 && node->desc.capacity == 0,
           "free node's descriptor not zeroed", index);
    node = node->prev;
  }
  expect(node == nullptr, "free list longer than the model");
}

void check_all(const State& s) {
  for (int i = 0; i < OWN_COUNT; ++i) check_desc(&s.own[i], s.own_model[i], "own storage");
  for (const Held& h : s.held) {
    check_desc(h.desc, h.model, "pool storage");
    expect(!h.model.has_data || is_flagged(h.model), "pool text without the temporary flag");
  }
  check_pool(s);
  expect(empty_string.data == nullptr && empty_string.length == 0 && empty_string.capacity == 0,
         "empty_string changed");
}

// ---- Reading the program ----

struct Reader {
  const uint8_t* p;
  std::size_t left;
  uint8_t byte() {
    if (left == 0) return 0;
    --left;
    return *p++;
  }
  bool done() const { return left == 0; }
};

int32_t read_length(Reader& r) {
  static const int32_t near_policy[] = {31, 32, 33, 36, 37, 63, 64, 65, 72, 73, 96, 97, 108, 1};
  static const int32_t extremes[] = {-1, INT32_MIN, INT32_MAX, INT32_MAX - 31, 0x7FFFFFE0,
                                     1 << 30, static_cast<int32_t>(ALLOC_LIMIT)};
  const uint8_t b = r.byte();
  if (b < 200) return b % 160;
  if (b < 214) return near_policy[b - 200];
  if (b < 249) return 0;
  return extremes[b - 249];
}

// A target: one of the own descriptors, one of the held temporaries, or none.
struct Target {
  StrDesc* desc = nullptr;
  Model* model = nullptr;
  int held_index = -1;
};

Target read_target(Reader& r, State& s) {
  const std::size_t n = OWN_COUNT + s.held.size() + 1;
  const std::size_t k = r.byte() % n;
  if (k < OWN_COUNT) return {&s.own[k], &s.own_model[k], -1};
  if (k < OWN_COUNT + s.held.size()) {
    const std::size_t h = k - OWN_COUNT;
    return {s.held[h].desc, &s.held[h].model, static_cast<int>(h)};
  }
  return {};
}

int read_failures(Reader& r) {
  const uint8_t b = r.byte();
  return b < 200 ? 0 : b < 230 ? 1 : 2;
}

// ---- Operations ----

void op_fill(Reader& r, State& s) {
  Target t = read_target(r, s);
  const uint8_t a = r.byte(), step = r.byte();
  if (!t.desc || !t.model->has_data) return;
  const int32_t n = text_length(*t.model);
  std::string text(static_cast<std::size_t>(n), '\0');
  for (int32_t i = 0; i < n; ++i) text[static_cast<std::size_t>(i)] = static_cast<char>(a + i * step);
  std::memcpy(t.desc->data, text.data(), text.size());
  t.desc->data[n] = '\0';
  t.model->known = text;
  t.model->terminated = true;
}

void op_resize(Reader& r, State& s) {
  const int i = r.byte() % OWN_COUNT;
  const int32_t len = read_length(r);
  const bool preserve = (r.byte() & 1) != 0;
  int fail_next = read_failures(r);
  heap.fail_next = fail_next;
  StrDesc* result = str_resize(&s.own[i], len, preserve ? 1 : 0);
  const bool ok = model_resize(s.own_model[i], len, preserve, &fail_next);
  expect((result != nullptr) == ok, "str_resize succeeded otherwise than the policy says", len,
         ok);
  if (ok) expect(result == &s.own[i], "str_resize returned another descriptor");
}

void op_alloc_own(Reader& r, State& s) {
  const int i = r.byte() % OWN_COUNT;
  const int32_t len = read_length(r);
  int fail_next = read_failures(r);
  heap.fail_next = fail_next;
  StrDesc* result = str_alloc_temp(&s.own[i], len);
  Model& m = s.own_model[i];
  const bool ok = model_resize(m, len, false, &fail_next);
  if (ok) m.length = with_flag(len, true);
  expect((result != nullptr) == ok, "str_alloc_temp on an own descriptor", len, ok);
  if (ok) expect(result == &s.own[i], "str_alloc_temp returned another descriptor");
}

// str_alloc_temp(null, len) against the model; returns whether a temporary came out.
bool take_one(State& s, int32_t len, int fail_next) {
  heap.fail_next = fail_next;
  const long calls_before = heap.calls;
  StrDesc* result = str_alloc_temp(nullptr, len);
  if (s.held.size() == TEMP_DESC_COUNT) {
    expect(result == nullptr, "a take beyond the pool's size succeeded");
    expect(heap.calls == calls_before, "a take from an exhausted pool allocated");
    return false;
  }
  s.pool_started = true;
  Model m;
  const bool ok = model_resize(m, len, false, &fail_next);
  expect((result != nullptr) == ok, "str_alloc_temp(null) succeeded otherwise than the policy says",
         len, ok);
  if (!ok) return false;
  const int expected = s.free_nodes.front();
  expect(result == &str_temp_pool.nodes[expected].desc, "the take is not the free list's first",
         node_index(result), expected);
  s.free_nodes.pop_front();
  m.length = with_flag(len, true);
  s.held.push_front({result, m});
  return true;
}

void op_take(Reader& r, State& s) {
  const int32_t len = read_length(r);
  take_one(s, len, read_failures(r));
}

void op_take_many(Reader& r, State& s) {
  const int count = 1 + r.byte() % 64;
  for (int i = 0; i < count; ++i) take_one(s, i % 40, 0);
}

// The model of str_release on a target; checks the result.
void release_target(State& s, Target t, int32_t result) {
  if (!t.desc) {
    expect(result == -1, "str_release(null) is not -1", result);
    return;
  }
  if (is_flagged(*t.model)) model_free_text(*t.model);
  if (t.held_index < 0) {
    expect(result == -1, "str_release of an own descriptor is not -1", result);
    return;
  }
  expect(result == 0, "str_release of a pool descriptor is not 0", result);
  const int index = node_index(t.desc);
  s.held.erase(s.held.begin() + t.held_index);
  s.free_nodes.push_front(index);
}

void op_release(Reader& r, State& s) {
  Target t = read_target(r, s);
  release_target(s, t, str_release(t.desc));
}

void op_free_text(Reader& r, State& s) {
  Target t = read_target(r, s);
  str_free_text(t.desc);
  if (t.model) model_free_text(*t.model);
}

// A pool descriptor that is already back in the pool, released again: nothing may change.
void op_release_again(Reader& r, State& s) {
  const uint8_t b = r.byte();
  if (s.free_nodes.empty()) return;
  const int index = s.free_nodes[b % s.free_nodes.size()];
  StrDesc* desc = &str_temp_pool.nodes[index].desc;
  expect(((b & 0x80) ? str_temp_give_back(desc) : str_release(desc)) == 0,
         "a second release of a pool descriptor is not 0", index);
}

void op_give_back_foreign(Reader& r, State& s) {
  const uint8_t b = r.byte();
  StrDesc* desc = nullptr;
  switch (b % 4) {
    case 0: desc = &s.own[b / 4 % OWN_COUNT]; break;
    case 1: desc = &empty_string; break;
    // A node's own address is that of its next link, not of its descriptor.
    case 2: desc = reinterpret_cast<StrDesc*>(&str_temp_pool.nodes[b / 4 % TEMP_DESC_COUNT]); break;
    default: desc = &str_temp_pool.nodes[TEMP_DESC_COUNT - 1].desc + 1; break;
  }
  expect(str_temp_give_back(desc) == -1, "a give-back outside the pool is not -1", b % 4);
}

// An operand of str_concat: its size, the pointer, and the text it gives.
struct Operand {
  const void* p = nullptr;
  int32_t size = -1;
  Target target;
  std::string text;
};

Operand read_operand(Reader& r, State& s, std::string* literal, const StrDesc* dst) {
  Operand o;
  const uint8_t kind = r.byte() % 4;
  if (kind == 0) {  // null, with either kind of size
    o.size = (r.byte() & 1) ? -1 : 22;
    return o;
  }
  if (kind == 1) {  // a zero-terminated text; its size is anything but -1 and means nothing
    const std::size_t n = r.byte() % 48;
    literal->clear();
    for (std::size_t i = 0; i < n; ++i) literal->push_back(static_cast<char>(r.byte()));
    o.p = literal->c_str();
    o.size = static_cast<int32_t>(r.byte());
    o.text = std::string(literal->c_str());
    return o;
  }
  o.target = read_target(r, s);
  if (!o.target.desc || o.target.desc == dst) {
    o.target = {};
    return o;
  }
  o.p = o.target.desc;
  // The bytes as they stand: check_all has compared the ones the model knows, and the rest
  // (storage sized but never written) are whatever the block holds.
  const Model& m = *o.target.model;
  if (m.has_data) o.text.assign(o.target.desc->data, static_cast<std::size_t>(text_length(m)));
  return o;
}

void op_concat(Reader& r, State& s) {
  Target dst = read_target(r, s);
  if (!dst.desc) return;
  std::string lit_a, lit_b;
  const Operand a = read_operand(r, s, &lit_a, dst.desc);
  const Operand b = read_operand(r, s, &lit_b, dst.desc);
  int fail_next = read_failures(r);
  const std::size_t total = a.text.size() + b.text.size();

  heap.fail_next = fail_next;
  StrDesc* result = str_concat(dst.desc, a.p, a.size, b.p, b.size);
  expect(result == dst.desc, "str_concat returned another descriptor");

  // dst before the operands: held entries move when the operands go back to the pool.
  Model& m = *dst.model;
  if (total == 0) {
    model_free_text(m);
  } else if (model_resize(m, static_cast<int32_t>(total), false, &fail_next)) {
    m.length = with_flag(static_cast<int32_t>(total), true);
    m.known = a.text + b.text;
    m.terminated = true;
  } else {
    m = Model{};
  }
  check_desc(dst.desc, m, "concatenation storage");

  // Then a and b, in that order, each as str_release treats it.
  for (const Operand* o : {&a, &b}) {
    if (o->size != -1 || !o->target.desc) continue;
    Target t = o->target;
    if (t.held_index >= 0) {
      // Found again by address: the entry may have moved, or gone back already when a and b
      // are the same temporary (the second release then finds it free and leaves it).
      t.held_index = -1;
      for (std::size_t h = 0; h < s.held.size(); ++h)
        if (s.held[h].desc == t.desc) {
          t.held_index = static_cast<int>(h);
          t.model = &s.held[h].model;
        }
      if (t.held_index < 0) continue;
    }
    release_target(s, t, t.held_index >= 0 ? 0 : -1);
  }
}

void op_number(Reader& r, State& s) {
  uint8_t raw[8];
  for (uint8_t& b : raw) b = r.byte();
  const uint8_t how = r.byte();
  const bool single = (how & 1) != 0;
  const int32_t mode = (how & 2) ? 2 : 0;
  int fail_next = read_failures(r);
  double value;
  std::memcpy(&value, raw, sizeof value);
  float fvalue;
  std::memcpy(&fvalue, raw, sizeof fvalue);
  if (single) value = static_cast<double>(fvalue);

  heap.fail_next = fail_next;
  rt_context.compat_mode = mode;
  StrDesc* result = single ? str_from_single(fvalue) : str_from_double(value);
  rt_context.compat_mode = 0;

  const int32_t room = single ? STR_SINGLE_TEXT_ROOM : STR_DOUBLE_TEXT_ROOM;
  Model m;
  const bool can_take = s.held.size() < TEMP_DESC_COUNT;
  if (can_take) s.pool_started = true;
  if (!can_take || !model_resize(m, room, false, &fail_next)) {
    expect(result == &empty_string, "no temporary to be had, but not empty_string");
    return;
  }
  expect(result == &str_temp_pool.nodes[s.free_nodes.front()].desc,
         "number text is not in the free list's first", node_index(result));
  // printf's %g is the C library's own general format, the text str_gcvt promises; only the
  // sign of a NaN, which str_gcvt drops, differs.
  char text[64];
  if (std::isnan(value)) {
    std::snprintf(text, sizeof text, "nan");
  } else {
    std::snprintf(text, sizeof text, "%.*g", single ? STR_SINGLE_DIGITS : STR_DOUBLE_DIGITS,
                  value);
  }
  std::string expected = (mode == 2 && value >= 0.0) ? std::string(" ") + text : text;
  expect(static_cast<int32_t>(expected.size()) < room, "number text does not fit its room",
         static_cast<long>(expected.size()));
  m.length = with_flag(static_cast<int32_t>(expected.size()), true);
  m.known = expected;
  m.terminated = true;
  s.free_nodes.pop_front();
  s.held.push_front({result, m});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const Allocator* installed = alloc_install(&COUNTED);
  (void)installed;
  str_pool_reset();
  heap = Heap{};

  State s{};
  for (int i = 0; i < TEMP_DESC_COUNT; ++i) s.free_nodes.push_back(i);

  Reader r{data, size};
  int ops = 0;
  while (!r.done() && ops++ < 2000) {
    switch (r.byte() % 11) {
      case 0: op_fill(r, s); break;
      case 1: op_resize(r, s); break;
      case 2: op_alloc_own(r, s); break;
      case 3: op_take(r, s); break;
      case 4: op_take_many(r, s); break;
      case 5: op_concat(r, s); break;
      case 6: op_release(r, s); break;
      case 7: op_free_text(r, s); break;
      case 8: op_release_again(r, s); break;
      case 9: op_give_back_foreign(r, s); break;
      default: op_number(r, s); break;
    }
    heap.fail_next = 0;
    check_all(s);
  }

  while (!s.held.empty()) {
    Target t{s.held.front().desc, &s.held.front().model, 0};
    release_target(s, t, str_release(t.desc));
  }
  for (int i = 0; i < OWN_COUNT; ++i) {
    str_free_text(&s.own[i]);
    model_free_text(s.own_model[i]);
  }
  check_all(s);
  expect(str_temp_pool.in_use_count == 0, "temporaries left in use", str_temp_pool.in_use_count);
  expect(heap.live == 0, "blocks left allocated", heap.live);
  return 0;
}
