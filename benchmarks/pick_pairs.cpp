// choice_pick beside the peer and the floor, timed in interleaved chunks, with no benchmark
// library: the Windows build has none here, and so this one harness times both builds alike.
//
//   pick_pairs [rounds]          (default 2000)
//
// Each round times one chunk of picks of each contender, in an order that turns from round to
// round, and the figures are medians over the rounds: the rate of each (picks per second of the
// clock) and, for the ratios, the median of each round's own ratio, since the chunks of one
// round are a few tens of microseconds apart and see the same speed of the machine.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "benchmarks/bench_support.h"

namespace {

constexpr int CHUNK = 4096;

}  // namespace

int main(int argc, char** argv) {
  const long rounds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2000;
  if (rounds < 1) {
    std::fprintf(stderr, "usage: pick_pairs [rounds]\n");
    return 2;
  }
  OursPick ours(BENCH_CHOICES);
  PeerPick peer(BENCH_CHOICES);
  FloorPick<InlineTwister> floor(BENCH_CHOICES);
  BenchCounts counts = {};
  auto chunk_of = [&](auto& picker) {
    return seconds_of([&] {
      for (int i = 0; i < CHUNK; ++i) ++counts.by_result[picker.pick()];
    });
  };
  std::vector<double> rate_ours, rate_peer, rate_floor, over_peer, over_floor;
  for (long round = 0; round < rounds; ++round) {
    double t_ours = 0, t_peer = 0, t_floor = 0;
    for (long k = 0; k < 3; ++k) {
      switch ((round + k) % 3) {
        case 0: t_ours = chunk_of(ours); break;
        case 1: t_peer = chunk_of(peer); break;
        default: t_floor = chunk_of(floor); break;
      }
    }
    // A clock that did not move within a chunk says nothing about it.
    if (t_ours <= 0 || t_peer <= 0 || t_floor <= 0) continue;
    rate_ours.push_back(CHUNK / t_ours);
    rate_peer.push_back(CHUNK / t_peer);
    rate_floor.push_back(CHUNK / t_floor);
    over_peer.push_back(t_peer / t_ours);
    over_floor.push_back(t_floor / t_ours);
  }
  // Every result is counted, so no pick can be left out by the optimiser; the counts must also
  // show that every pick landed on an entry.
  uint64_t picks = 0;
  for (uint32_t c : counts.by_result) picks += c;
  if (counts.by_result[BENCH_CHOICES] != 0 || picks == 0) {
    std::fprintf(stderr, "pick_pairs: %u picks fell past the list\n",
                 counts.by_result[BENCH_CHOICES]);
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
