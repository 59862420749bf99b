#include "bench/choice_list.h"

#include "runtime/core/alloc.h"
#include "runtime/random/rnd.h"

namespace {

// A fresh block, so that the storage can always be handed to the allocator's resize and free.
double* fresh_storage() { return static_cast<double*>(rt_malloc(1)); }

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
  uint32_t result = count;
  double sum = 0.0;
  const double* w = list->weights;
  for (uint32_t i = 0; i < count; ++i) {
    sum = w[i] + sum;
    if (w[i] == 0.0) continue;
    if (r < sum) {
      result = i;
      break;
    }
  }
  mutex_unlock(list->lock);
  return result;
}
