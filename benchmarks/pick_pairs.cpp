// choice_pick beside the peer and the floor in paired form (PairedPicks), with no benchmark
// library: the Windows build has none here, and so this one harness times both builds alike.
//
//   pick_pairs [rounds]          (default 2000 rounds of 4096 picks each; on Windows 300 of 16)
//
// The figures are medians over the rounds: the rate of each (picks per second of the clock)
// and, for the ratios, the median of each round's own ratio. On Windows every pick of ours and
// of the floor makes two kernel calls (under Wine some hundred microseconds), hence the smaller
// chunks there.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "benchmarks/bench_support.h"

#if defined(_WIN32)
constexpr int CHUNK = 16;
constexpr long DEFAULT_ROUNDS = 300;
#else
constexpr int CHUNK = 4096;
constexpr long DEFAULT_ROUNDS = 2000;
#endif

int main(int argc, char** argv) {
  const long rounds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : DEFAULT_ROUNDS;
  if (rounds < 1) {
    std::fprintf(stderr, "usage: pick_pairs [rounds]\n");
    return 2;
  }
  PairedPicks pairs(CHUNK);
  std::vector<double> rate_ours, rate_peer, rate_floor, over_peer, over_floor;
  for (long round = 0; round < rounds; ++round) {
    const PickRound t = pairs.round();
    // A clock that did not move within a chunk says nothing about it.
    if (t.ours <= 0 || t.peer <= 0 || t.floor <= 0) continue;
    rate_ours.push_back(CHUNK / t.ours);
    rate_peer.push_back(CHUNK / t.peer);
    rate_floor.push_back(CHUNK / t.floor);
    over_peer.push_back(t.peer / t.ours);
    over_floor.push_back(t.floor / t.ours);
  }
  // Every pick of the six weights lands on an entry.
  const BenchCounts& counts = pairs.counts();
  if (counts.by_result[BENCH_CHOICES] != 0 || over_peer.empty()) {
    std::fprintf(stderr, "pick_pairs: %u picks fell past the list, %zu rounds timed\n",
                 counts.by_result[BENCH_CHOICES], over_peer.size());
    return 1;
  }
  std::printf("rounds %zu of %d picks each\n", over_peer.size(), CHUNK);
  std::printf("ours M picks/s %.4g\n", median_of(rate_ours) / 1e6);
  std::printf("peer M picks/s %.4g\n", median_of(rate_peer) / 1e6);
  std::printf("floor M picks/s %.4g\n", median_of(rate_floor) / 1e6);
  std::printf("paired ours/peer %.4g\n", median_of(over_peer));
  std::printf("paired ours/floor %.4g\n", median_of(over_floor));
  return 0;
}
