// Pieces that several benchmark binaries share: the peer and the floor of the pick, the weights
// of a list of n entries, and the paired timing that compares two loops in the same moments.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <type_traits>
#include <vector>

#include "bench/bench_driver.h"
#include "bench/choice_list.h"
#include "runtime/random/rnd.h"

#if defined(_WIN32)
#include <windows.h>
#endif

// The program's weight for its own six entries; otherwise 1/n, exact for the powers of two, so
// that the weights sum to 1 and every pick lands on an entry.
inline double weight_for(int64_t n) {
  return n == BENCH_CHOICES ? BENCH_WEIGHT : 1.0 / static_cast<double>(n);
}

// The pick's rule for up to 64 entries without a branch per entry: the first i whose running
// sum lies above r, or n. For r in [0, 1) that is the first such i with a weight other than
// zero, since a zero weight leaves the sum where it was.
inline uint32_t branch_free_walk(const double* w, uint32_t n, double r) {
  uint64_t hits = 0;
  double sum = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    sum = w[i] + sum;
    hits |= static_cast<uint64_t>(r < sum) << i;
  }
  return hits ? static_cast<uint32_t>(std::countr_zero(hits)) : n;
}

// MT19937 as rnd's twister draws it (a word per draw, the block regenerated every 624 draws,
// the same seeding, recurrence and tempering), but in line in the caller, with no generator
// pointer, no argument test and no stored last value: the least a draw of it can cost.
struct InlineTwister {
  static constexpr int N = 624, M = 397;
  uint32_t words[N];
  int index = N;

  explicit InlineTwister(uint32_t seed) {
    words[0] = seed;
    for (int i = 1; i < N; ++i) words[i] = words[i - 1] * 1664525u + 1013904223u;
  }
  static uint32_t twist(uint32_t word, uint32_t next, uint32_t partner) {
    uint32_t y = (word & 0x80000000u) | (next & 0x7FFFFFFFu);
    return partner ^ (y >> 1) ^ ((y & 1) ? 0x9908B0DFu : 0u);
  }
  void regenerate() {
    int i = 0;
    for (; i < N - M; ++i) words[i] = twist(words[i], words[i + 1], words[i + M]);
    for (; i < N - 1; ++i) words[i] = twist(words[i], words[i + 1], words[i + M - N]);
    words[i] = twist(words[i], words[0], words[M - 1]);
    index = 0;
  }
  double draw() {
    if (index >= N) regenerate();
    uint32_t y = words[index++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y * 0x1p-32;
  }
};

// Ours: a ChoiceList of n entries, picked as the program picks, through the twister.
struct OursPick {
  ChoiceList list;
  explicit OursPick(int64_t n) {
    rnd_seed(12345.0, RND_ALG_MT);
    choice_init(&list);
    for (int64_t i = 0; i < n; ++i) choice_add(&list, weight_for(n));
  }
  ~OursPick() { choice_destroy(&list); }
  OursPick(const OursPick&) = delete;
  OursPick& operator=(const OursPick&) = delete;
  uint32_t pick() { return choice_pick(&list); }
};

// The peer: what a C++ user would write, discrete_distribution on mt19937 under std::mutex.
struct PeerPick {
  std::mt19937 engine{12345};
  std::discrete_distribution<> dist;
  std::mutex m;
  explicit PeerPick(int64_t n) {
    std::vector<double> weights(static_cast<size_t>(n), weight_for(n));
    dist = std::discrete_distribution<>(weights.begin(), weights.end());
  }
  uint32_t pick() {
    std::lock_guard<std::mutex> guard(m);
    return static_cast<uint32_t>(dist(engine));
  }
};

#if defined(_WIN32)
// On Windows the floor's lock is the kernel's semaphore, with the two calls that the list's lock
// is defined to make and nothing around them: each a kernel call (under Wine a round trip to its
// server), which is what any pick under that lock costs at least.
class FloorLock {
 public:
  FloorLock() : semaphore_(CreateSemaphoreA(nullptr, 1, 1, nullptr)) {}
  ~FloorLock() { CloseHandle(semaphore_); }
  FloorLock(const FloorLock&) = delete;
  FloorLock& operator=(const FloorLock&) = delete;
  void take() { WaitForSingleObject(semaphore_, INFINITE); }
  void give() { ReleaseSemaphore(semaphore_, 1, nullptr); }

 private:
  HANDLE semaphore_;
};
#else
// Elsewhere the lock may be any primitive, and the floor's is a flag that can never block (and so
// is no lock for the list): the least that any lock can cost.
class FloorLock {
 public:
  void take() {
    while (flag_.test_and_set(std::memory_order_acquire)) {
    }
  }
  void give() { flag_.clear(std::memory_order_release); }

 private:
  std::atomic_flag flag_;
};
#endif

// The floor: one 32-bit MT19937 word and the walk without a branch per entry under FloorLock,
// all in line. It is the least that any locked pick on that generator can cost. Engine is
// InlineTwister or std::mt19937.
template <class Engine>
struct FloorPick {
  Engine engine{12345};
  std::vector<double> weights;
  FloorLock lock;
  explicit FloorPick(int64_t n) : weights(static_cast<size_t>(n), weight_for(n)) {}
  double draw() {
    if constexpr (std::is_same_v<Engine, InlineTwister>)
      return engine.draw();
    else
      return static_cast<uint32_t>(engine()) * 0x1p-32;
  }
  uint32_t pick() {
    lock.take();
    uint32_t result =
        branch_free_walk(weights.data(), static_cast<uint32_t>(weights.size()), draw());
    lock.give();
    return result;
  }
};

// The median of a list of samples (the list is reordered).
inline double median_of(std::vector<double>& samples) {
  if (samples.empty()) return 0.0;
  auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
  std::nth_element(samples.begin(), middle, samples.end());
  return *middle;
}

// Seconds that body takes, by the steady clock.
template <class Body>
double seconds_of(Body&& body) {
  auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The pick's figures in paired form: each round times a chunk of picks of ours, the peer and the
// floor on the program's six weights, in an order that turns from round to round so that none
// always goes first. The host's speed drifts by tens of percent over seconds on a shared
// machine; chunks a few tens of microseconds apart see the same speed, so ratios within a round
// are steadier than ratios of separately measured rates.
struct PickRound {
  double ours, peer, floor;  // seconds of each chunk
};

class PairedPicks {
 public:
  explicit PairedPicks(int chunk) : chunk_(chunk) {}
  PickRound round() {
    PickRound t{};
    for (long k = 0; k < 3; ++k) {
      switch ((turn_ + k) % 3) {
        case 0: t.ours = chunk_of(ours_); break;
        case 1: t.peer = chunk_of(peer_); break;
        default: t.floor = chunk_of(floor_); break;
      }
    }
    ++turn_;
    return t;
  }
  // Every result is counted, so that the optimiser can leave no pick out.
  const BenchCounts& counts() const { return counts_; }

 private:
  template <class Picker>
  double chunk_of(Picker& picker) {
    return seconds_of([&] {
      for (int i = 0; i < chunk_; ++i) ++counts_.by_result[picker.pick()];
    });
  }
  int chunk_;
  long turn_ = 0;
  OursPick ours_{BENCH_CHOICES};
  PeerPick peer_{BENCH_CHOICES};
  FloorPick<InlineTwister> floor_{BENCH_CHOICES};
  BenchCounts counts_ = {};
};
