#include "runtime/platform/posix/term_input.h"

// Not yet wired to the terminal: no input is ever pending.
bool term_get_mode(int, uint32_t*) { return false; }
bool term_set_mode(int, uint32_t) { return false; }
bool term_peek_input(int, InputRecord*, uint32_t, uint32_t* count) {
  *count = 0;
  return true;
}
bool term_read_input(int, InputRecord*, uint32_t, uint32_t* count) {
  *count = 0;
  return false;
}
bool term_write_input(int, const InputRecord*, uint32_t, uint32_t* written) {
  *written = 0;
  return false;
}
bool term_set_ctrl_handler(CtrlHandler, bool) { return true; }
