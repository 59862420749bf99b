// A thread that reads a stream which cannot be asked how much is waiting (a Unix pipe under
// Wine, a character device), so that looking for input never waits on it.
#pragma once

#include <cstdint>

#include "runtime/platform/platform.h"

struct StreamReader;

// Starts a reader on in; null when it cannot be started.
StreamReader* reader_start(Handle in);

// Moves up to room of the bytes read so far into bytes and returns how many; never waits.
// *ended becomes true once the stream has ended (or failed) and every byte has been taken.
uint32_t reader_take(StreamReader* r, uint8_t* bytes, uint32_t room, bool* ended);

// Lets go of the reader. A read in progress cannot be cut short: the thread finishes it, sees
// that nobody wants the bytes and frees the reader itself.
void reader_release(StreamReader* r);
