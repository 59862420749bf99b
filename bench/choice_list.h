// A list of weights that picks an index at random, each with a chance proportional to its
// weight, by walking the running sum of the weights against one draw of rnd(1.0).
#pragma once

#include <cstdint>

#include "bench/mutex.h"

struct ChoiceList {
  uint32_t count;
  double* weights;  // exactly count doubles; null only while count is 0
  Mutex lock;       // null when its cell could not be allocated: the list then works unlocked
};

// What choice_add returns when the storage could not grow; the list is left as it was.
constexpr uint32_t CHOICE_ADD_FAILED = UINT32_MAX;

void choice_init(ChoiceList* list);
void choice_destroy(ChoiceList* list);
uint32_t choice_add(ChoiceList* list, double weight);
void choice_remove(ChoiceList* list, uint32_t index);
void choice_set(ChoiceList* list, uint32_t index, double weight);
void choice_clear(ChoiceList* list);
uint32_t choice_count(ChoiceList* list);
// An index drawn by weight, or count when no entry is picked (0 for an empty list, which draws
// nothing).
uint32_t choice_pick(ChoiceList* list);
