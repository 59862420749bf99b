#include "runtime/core/error.h"

#include "runtime/core/alloc.h"
#include "runtime/core/runtime.h"

namespace {

// Where the error number lives when slot 0 cannot be allocated: the number must still be kept,
// since callers read it after a failed write.
ErrorState fallback_state;

ErrorState* error_state() {
  auto* state = static_cast<ErrorState*>(tls_slot(0, sizeof(ErrorState)));
  if (state) return state;
  fallback_state.error = 0;
  rt_context.slots[0] = &fallback_state;
  return &fallback_state;
}

}  // namespace

void* tls_slot(int32_t index, int32_t size) {
  void*& slot = rt_context.slots[index];
  if (!slot) slot = rt_calloc(1, static_cast<std::size_t>(size));
  return slot;
}

ErrorCode err_set(ErrorCode code) { return error_state()->error = code; }

ErrorCode err_get() { return error_state()->error; }
