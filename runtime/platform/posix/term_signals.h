// Signals as console control events, and the signals that must not leave the terminal raw.
//
// SIGHUP is a console close, SIGTERM a shutdown, SIGINT Ctrl+C and SIGQUIT Ctrl+Break. A signal
// handler only writes the signal to a pipe; a thread of ours reads it and calls the registered
// control handlers, newest first, as the console calls them on a thread of its own. When none
// takes the event, the terminal's mode is put back and the signal has its default action. A close
// or shutdown that a handler takes gives the program a short grace to end on its own, after which
// it is ended with status 0, as the console ends a process once its handlers have returned.
//
// The fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, and the control signals when no
// handler is registered) put the terminal's mode back before their default action. Ctrl+Z puts it
// back before the process stops and takes our mode up again when it continues in the foreground.
// The mode is put back only while ours is on the terminal and only from the foreground (a job
// continued in the background gave the terminal back when it stopped), and once the process is
// ending no continue takes ours up again. A process that ends by a signal, or at the end of the
// grace, first puts the mode back, then sends the output still held, waiting a bounded time for
// a terminal whose output is stopped. The thread that calls the handlers takes no signal sent
// to the process: the program's own threads do.
#pragma once

#include "runtime/platform/platform.h"

// What a signal does to the terminal is the work of the modules that change it: the input side
// puts the user's mode back and ours again, the screen side sends what it holds and forgets what
// it drew. Each gives its part here before it first changes the terminal, so that the signals
// need neither module; a part not given does nothing.
struct TermModeActions {
  void (*restore)();         // the user's mode back, before a stop
  void (*restore_at_end)();  // the same for good, before the process ends by a signal
  void (*resume)();          // our mode again, after a continue
};
struct TermScreenActions {
  void (*flush_for_signal)(bool then_dies);  // what is drawn and held, before the process ends
  void (*mark_stale)();                      // after a continue: others may have written since
};
void term_signals_watch_mode(const TermModeActions* actions);
void term_signals_watch_screen(const TermScreenActions* actions);

// Installs the signal handlers once; signals that were ignored when the program started stay
// ignored.
void term_signals_install();

// Adds or removes a control handler. The first add starts the thread that calls the handlers.
// False for a null handler, a full set, or a handler that was never added.
bool term_signals_set_handler(CtrlHandler handler, bool add);

// Tells the handlers that the input has ended: a console close that ends nothing by itself, for
// the input is all that is gone. Kept until a handler is registered, if none is yet.
void term_signals_post_input_end();

// Removes every handler. For tests.
void term_signals_reset();
