// Standard input that is not a console (a pipe, a file, a device, or no handle at all), read as
// key presses, with its end reported as a console close: a program that waits for a key can
// then run from a script and always ends. A console input whose console has gone ends the same
// way.
#pragma once

#include <cstdint>

#include "runtime/platform/platform.h"

// True when in is not a console input, so that the stream_input calls below serve it rather
// than the console calls. The first call for a handle decides how it is read.
bool stream_input_serves(Handle in);

// Each byte comes as a key-down record and then a key-up record. Neither call waits for
// input: both give what has arrived, peek leaving it queued, read taking it off the queue. Once
// the stream has ended and everything before its end has been taken, on_close (when given) is
// called once with CTRL_EVENT_CLOSE on a thread of ours.
bool stream_input_peek(Handle in, InputRecord* records, uint32_t room, uint32_t* count,
                       CtrlHandler on_close);
bool stream_input_read(Handle in, InputRecord* records, uint32_t room, uint32_t* count,
                       CtrlHandler on_close);

// Whether the error of a failed console input call says that the handle or its console is gone
// for good: the handle is no longer valid (the console was freed, or its host ended, which is
// what Wine reports), or the host's end of the connection has closed. Any other failure is only
// a call that brought nothing.
bool stream_input_console_gone(uint32_t error);

// A console input call failed with error: when the console is gone, no key will come any more,
// and on_close (when given) is called once with CTRL_EVENT_CLOSE on a thread of ours, as at the
// end of a stream.
void stream_input_console_failed(uint32_t error, CtrlHandler on_close);

// Appends records after everything already queued, as a console's input queue takes them;
// *written says how many fitted.
bool stream_input_write(Handle in, const InputRecord* records, uint32_t count, uint32_t* written);

// Forgets the handle, the queue and whether the close was reported. For tests.
void stream_input_reset();
