#include "runtime/platform/win32/stream_input.h"

#include <windows.h>

#include "runtime/platform/input_queue.h"
#include "runtime/platform/win32/stream_reader.h"

namespace {

// Bytes are taken from the stream only when the queue is empty, a few at a time, so that a
// large input stays where it is until it is asked for.
constexpr uint32_t STREAM_CHUNK = 64;
// Room for a read-ahead and for everything the key ring can hand back.
constexpr uint32_t STREAM_QUEUE_SIZE = 1024;

enum class StreamKind {
  CONSOLE,  // the console calls serve it
  FILE,     // a read never waits
  PIPE,     // PeekNamedPipe says what is waiting
  READER,   // neither: a reader thread does the waiting
  NONE,     // no handle, or nothing that can be read: ended from the start
};

struct StreamInput {
  bool bound;
  Handle handle;
  StreamKind kind;
  StreamReader* reader;
  bool ended;           // no byte will come any more
  bool close_sent;      // the end has been reported
  InputQueue<STREAM_QUEUE_SIZE> queue;
};

StreamInput stream;
CtrlHandler close_target = nullptr;

StreamKind classify(Handle in, StreamReader** reader) {
  DWORD mode = 0;
  if (!in) return StreamKind::NONE;
  if (GetConsoleMode(in, &mode)) return StreamKind::CONSOLE;
  DWORD type = GetFileType(in);
  if (type == FILE_TYPE_DISK) return StreamKind::FILE;
  DWORD avail = 0;
  if (type == FILE_TYPE_PIPE) {
    if (PeekNamedPipe(in, nullptr, 0, nullptr, &avail, nullptr)) return StreamKind::PIPE;
    if (GetLastError() == ERROR_BROKEN_PIPE) return StreamKind::NONE;
  }
  // Wine cannot peek the Unix pipe it gives a program as its standard input, and a device
  // cannot be asked at all; only a read can tell, and it may wait.
  *reader = reader_start(in);
  return *reader ? StreamKind::READER : StreamKind::NONE;
}

void bind(Handle in) {
  if (stream.bound && stream.handle == in) return;
  stream_input_reset();
  stream.bound = true;
  stream.handle = in;
  stream.kind = classify(in, &stream.reader);
  stream.ended = stream.kind == StreamKind::NONE;
}

// The key a console reports for the character, pressed and released.
void queue_byte(uint8_t ch) {
  SHORT mapped = VkKeyScanA(static_cast<CHAR>(ch));
  KeyEvent k{1, 1, 0, 0, ch, 0};
  if (mapped != -1) {
    k.virtual_key = static_cast<uint16_t>(mapped & 0xFF);
    k.scan_code = static_cast<uint16_t>(MapVirtualKeyA(k.virtual_key, MAPVK_VK_TO_VSC));
    k.control_state = key_scan_state(mapped);
  }
  stream.queue.push(InputRecord{INPUT_KEY_EVENT, k});
  k.key_down = 0;
  stream.queue.push(InputRecord{INPUT_KEY_EVENT, k});
}

uint32_t take_bytes(uint8_t* bytes) {
  DWORD n = 0;
  switch (stream.kind) {
    case StreamKind::FILE:
      if (!ReadFile(stream.handle, bytes, STREAM_CHUNK, &n, nullptr) || n == 0) stream.ended = true;
      return n;
    case StreamKind::PIPE: {
      DWORD avail = 0;
      // A pipe whose writer has gone fails the peek once it is empty: that is its end.
      if (!PeekNamedPipe(stream.handle, nullptr, 0, nullptr, &avail, nullptr)) {
        stream.ended = true;
        return 0;
      }
      if (avail == 0) return 0;
      if (!ReadFile(stream.handle, bytes, avail < STREAM_CHUNK ? avail : STREAM_CHUNK, &n,
                    nullptr)) {
        stream.ended = true;
      }
      return n;
    }
    case StreamKind::READER:
      return reader_take(stream.reader, bytes, STREAM_CHUNK, &stream.ended);
    default:
      stream.ended = true;
      return 0;
  }
}

void fill() {
  if (stream.ended || !stream.queue.take_read_ahead()) return;
  uint8_t bytes[STREAM_CHUNK];
  uint32_t n = take_bytes(bytes);
  for (uint32_t i = 0; i < n; ++i) queue_byte(bytes[i]);
}

DWORD WINAPI close_main(void*) {
  close_target(CTRL_CLOSE_EVENT);
  return 0;
}

void report_close(CtrlHandler on_close) {
  if (stream.queue.size() > 0 || !stream.ended || stream.close_sent || !on_close) return;
  stream.close_sent = true;
  close_target = on_close;
  HANDLE thread = CreateThread(nullptr, 0, close_main, nullptr, 0, nullptr);
  if (thread) {
    CloseHandle(thread);
  } else {
    // Reported late on our own thread is better than a program that waits for ever.
    on_close(CTRL_CLOSE_EVENT);
  }
}

bool transfer(Handle in, InputRecord* records, uint32_t room, uint32_t* count,
              CtrlHandler on_close, bool take) {
  bind(in);
  fill();
  report_close(on_close);
  const uint32_t n = stream.queue.show(records, room);
  if (take) stream.queue.drop(n);
  if (count) *count = n;
  return true;
}

}  // namespace

bool stream_input_serves(Handle in) {
  bind(in);
  return stream.kind != StreamKind::CONSOLE;
}

bool stream_input_peek(Handle in, InputRecord* records, uint32_t room, uint32_t* count,
                       CtrlHandler on_close) {
  return transfer(in, records, room, count, on_close, false);
}

bool stream_input_read(Handle in, InputRecord* records, uint32_t room, uint32_t* count,
                       CtrlHandler on_close) {
  return transfer(in, records, room, count, on_close, true);
}

bool stream_input_console_gone(uint32_t error) {
  switch (error) {
    case ERROR_INVALID_HANDLE:
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return true;
    default:
      return false;
  }
}

void stream_input_console_failed(uint32_t error, CtrlHandler on_close) {
  if (!stream_input_console_gone(error)) return;
  stream.ended = true;
  report_close(on_close);
}

bool stream_input_write(Handle in, const InputRecord* records, uint32_t count,
                        uint32_t* written) {
  bind(in);
  uint32_t n = 0;
  while (n < count && stream.queue.room() > 0) stream.queue.push(records[n++]);
  if (written) *written = n;
  return true;
}

void stream_input_reset() {
  reader_release(stream.reader);
  stream.bound = false;
  stream.handle = nullptr;
  stream.kind = StreamKind::NONE;
  stream.reader = nullptr;
  stream.ended = false;
  stream.close_sent = false;
  stream.queue.clear();
}
