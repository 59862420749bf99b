#include "runtime/platform/win32/stream_reader.h"

#include <windows.h>

#include <cstring>
#include <new>

namespace {
constexpr uint32_t READER_CHUNK = 256;
}

struct StreamReader {
  HANDLE handle;
  SRWLOCK lock;
  CONDITION_VARIABLE taken;  // signalled when the chunk has been emptied or the reader released
  uint8_t chunk[READER_CHUNK];
  uint32_t start;   // first byte of chunk not yet taken
  uint32_t length;  // bytes in chunk; 0 while the thread reads the next one
  bool ended;
  bool released;
  int refs;  // the thread and the owner; whoever lets go last frees the reader
};

namespace {

void drop_ref(StreamReader* r) {
  AcquireSRWLockExclusive(&r->lock);
  bool last = --r->refs == 0;
  ReleaseSRWLockExclusive(&r->lock);
  if (last) delete r;
}

DWORD WINAPI reader_main(void* arg) {
  StreamReader* r = static_cast<StreamReader*>(arg);
  uint8_t bytes[READER_CHUNK];
  for (;;) {
    AcquireSRWLockExclusive(&r->lock);
    // One chunk in hand at a time keeps a large input in the pipe, not in memory.
    while (r->length != 0 && !r->released) {
      SleepConditionVariableSRW(&r->taken, &r->lock, INFINITE, 0);
    }
    bool stop = r->released;
    ReleaseSRWLockExclusive(&r->lock);
    if (stop) break;

    DWORD n = 0;
    // Only streams that cannot be peeked come here, and for them a read of nothing is their end.
    bool got = ReadFile(r->handle, bytes, READER_CHUNK, &n, nullptr) && n > 0;
    AcquireSRWLockExclusive(&r->lock);
    if (got) {
      std::memcpy(r->chunk, bytes, n);
      r->start = 0;
      r->length = n;
    } else {
      r->ended = true;
    }
    ReleaseSRWLockExclusive(&r->lock);
    if (!got) break;
  }
  drop_ref(r);
  return 0;
}

}  // namespace

StreamReader* reader_start(Handle in) {
  StreamReader* r = new (std::nothrow) StreamReader{};
  if (!r) return nullptr;
  r->handle = in;
  InitializeSRWLock(&r->lock);
  InitializeConditionVariable(&r->taken);
  r->refs = 2;
  HANDLE thread = CreateThread(nullptr, 0, reader_main, r, 0, nullptr);
  if (!thread) {
    delete r;
    return nullptr;
  }
  CloseHandle(thread);
  return r;
}

uint32_t reader_take(StreamReader* r, uint8_t* bytes, uint32_t room, bool* ended) {
  AcquireSRWLockExclusive(&r->lock);
  uint32_t n = r->length - r->start;
  if (n > room) n = room;
  std::memcpy(bytes, r->chunk + r->start, n);
  r->start += n;
  if (r->start == r->length && r->length != 0) {
    r->start = 0;
    r->length = 0;
    WakeConditionVariable(&r->taken);
  }
  *ended = r->ended && r->length == 0;
  ReleaseSRWLockExclusive(&r->lock);
  return n;
}

void reader_release(StreamReader* r) {
  if (!r) return;
  AcquireSRWLockExclusive(&r->lock);
  r->released = true;
  WakeConditionVariable(&r->taken);
  ReleaseSRWLockExclusive(&r->lock);
  drop_ref(r);
}
