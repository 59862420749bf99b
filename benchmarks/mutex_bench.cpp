// One uncontended lock and release of each lock the list could use.
#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>

#include "bench/mutex.h"

#if !defined(_WIN32)
#include <semaphore.h>
#endif

namespace {

void BM_mutex_ours(benchmark::State& state) {
  Mutex m = mutex_create();
  for (auto _ : state) {
    mutex_lock(m);
    benchmark::ClobberMemory();
    mutex_unlock(m);
  }
  mutex_destroy(m);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_mutex_ours);

#if !defined(_WIN32)
// The unnamed POSIX semaphore that the list's lock was on Linux before the futex of its own.
void BM_mutex_posix_sem(benchmark::State& state) {
  sem_t sem;
  sem_init(&sem, 0, 1);
  for (auto _ : state) {
    sem_wait(&sem);
    benchmark::ClobberMemory();
    sem_post(&sem);
  }
  sem_destroy(&sem);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_mutex_posix_sem);
#endif

void BM_mutex_std(benchmark::State& state) {
  std::mutex m;
  for (auto _ : state) {
    m.lock();
    benchmark::ClobberMemory();
    m.unlock();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_mutex_std);

void BM_mutex_atomic_flag(benchmark::State& state) {
  std::atomic_flag flag;
  for (auto _ : state) {
    while (flag.test_and_set(std::memory_order_acquire)) {
    }
    benchmark::ClobberMemory();
    flag.clear(std::memory_order_release);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_mutex_atomic_flag);

// Two atomic read-modify-writes and nothing else: what a lock that can block costs at least.
void BM_mutex_two_rmw(benchmark::State& state) {
  std::atomic<unsigned> word{1};
  for (auto _ : state) {
    unsigned expected = 1;
    word.compare_exchange_strong(expected, 0, std::memory_order_acquire);
    benchmark::ClobberMemory();
    word.exchange(1, std::memory_order_release);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_mutex_two_rmw);

}  // namespace

BENCHMARK_MAIN();
