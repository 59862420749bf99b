#include "bench/choice_list.h"

#include <bit>

#include "runtime/core/alloc.h"
#include "runtime/random/rnd.h"

namespace {

// A fresh block, so that the storage can always be handed to the allocator's resize and free.
double* fresh_storage() { return static_cast<double*>(rt_malloc(1)); }

constexpr uint32_t WALK_BLOCK = 8;

// One bit per entry of a block of at most WALK_BLOCK, set where r lies below the running sum.
// sum carries from block to block and is formed entry by entry in rising order, rounded at each
// step as the plain walk forms it, so NaN and infinities give the same bits.
inline uint32_t walk_block(const double* w, uint32_t n, double r, double& sum) {
  uint32_t hits = 0;
  for (uint32_t j = 0; j < n; ++j) {
    sum = w[j] + sum;
    hits |= static_cast<uint32_t>(r < sum) << j;
  }
  return hits;
}

// The walk as the rule states it, for a draw that no generator of the runtime makes.
uint32_t plain_walk(const double* w, uint32_t count, double r) {
  double sum = 0.0;
  for (uint32_t i = 0; i < count; ++i) {
    sum = w[i] + sum;
    if (w[i] != 0.0 && r < sum) return i;
  }
  return count;
}

// The first entry whose running sum lies above r, or count. For r not negative that is the
// first entry with a weight other than zero and r < S(i): a zero weight leaves the sum equal to
// the one before, which r was not below, or at zero for the first entry. The plain walk leaves
// its loop at a random entry, a branch that the processor mispredicts on most picks; here the
// only branch taken at random is the one that leaves a block, and a short list is one block
// whose loop runs the same way every time.
uint32_t pick_walk(const double* w, uint32_t count, double r) {
  if (!(r >= 0.0)) return plain_walk(w, count, r);
  double sum = 0.0;
  uint32_t base = 0;
  for (; count - base > WALK_BLOCK; base += WALK_BLOCK) {
    if (uint32_t hits = walk_block(w + base, WALK_BLOCK, r, sum))
      return base + static_cast<uint32_t>(std::countr_zero(hits));
  }
  uint32_t hits = walk_block(w + base, count - base, r, sum);
  return hits ? base + static_cast<uint32_t>(std::countr_zero(hits)) : count;
}

}  // namespace

void choice_init(ChoiceList* list) {
  list->count = 0;
  list->weights = nullptr;
  list->lock = nullptr;
  list->lock = mutex_create();
  mutex_lock(list->lock);
  list->count = 0;
  list->weights = fresh_storage();
  mutex_unlock(list->lock);
}

void choice_destroy(ChoiceList* list) {
  mutex_lock(list->lock);
  list->count = 0;
  rt_free(list->weights);
  list->weights = nullptr;
  mutex_destroy(list->lock);
  list->lock = nullptr;
}

uint32_t choice_add(ChoiceList* list, double weight) {
  mutex_lock(list->lock);
  uint32_t index = CHOICE_ADD_FAILED;
  auto* grown = static_cast<double*>(rt_realloc(list->weights, (list->count + 1) * sizeof(double)));
  // A failed resize leaves the old storage and the count as they were: the add did not happen.
  if (grown) {
    list->weights = grown;
    index = list->count++;
    grown[index] = weight;
  }
  mutex_unlock(list->lock);
  return index;
}

void choice_remove(ChoiceList* list, uint32_t index) {
  mutex_lock(list->lock);
  if (index < list->count) {
    for (uint32_t i = index + 1; i < list->count; ++i) list->weights[i - 1] = list->weights[i];
    --list->count;
    if (list->count == 0) {
      // A resize to 0 bytes is the allocator's to define; freeing says what is meant.
      rt_free(list->weights);
      list->weights = nullptr;
    } else if (auto* shrunk = static_cast<double*>(
                   rt_realloc(list->weights, list->count * sizeof(double)))) {
      list->weights = shrunk;
    }
    // A failed shrink keeps the larger block, which still holds every entry.
  }
  mutex_unlock(list->lock);
}

void choice_set(ChoiceList* list, uint32_t index, double weight) {
  mutex_lock(list->lock);
  if (index < list->count) list->weights[index] = weight;
  mutex_unlock(list->lock);
}

void choice_clear(ChoiceList* list) {
  mutex_lock(list->lock);
  list->count = 0;
  rt_free(list->weights);
  list->weights = fresh_storage();
  mutex_unlock(list->lock);
}

uint32_t choice_count(ChoiceList* list) {
  mutex_lock(list->lock);
  uint32_t count = list->count;
  mutex_unlock(list->lock);
  return count;
}

uint32_t choice_pick(ChoiceList* list) {
  mutex_lock(list->lock);
  uint32_t count = list->count;
  if (count == 0) {
    mutex_unlock(list->lock);
    return 0;
  }
  double r = rnd(1.0f);
  uint32_t result = pick_walk(list->weights, count, r);
  mutex_unlock(list->lock);
  return result;
}
