// The process-wide error number and the context slots that hold it.
#pragma once

#include <cstdint>

using ErrorCode = int32_t;
constexpr ErrorCode ERR_NONE = 0;
constexpr ErrorCode ERR_NO_OPERATION = 1;
// The device did not take every byte it was given: the write failed or moved nothing.
constexpr ErrorCode ERR_DEVICE_WRITE = 2;

struct ErrorState {
  ErrorCode error;
};

ErrorCode err_set(ErrorCode code);
ErrorCode err_get();

// The block of context slot index (0 to 4), allocated zero-filled with size bytes on first use;
// null when that allocation fails.
void* tls_slot(int32_t index, int32_t size);
