// The input side of the terminal backend: standard input (a terminal, or bytes from a pipe or a
// file) stands in for the console input queue, and signals stand in for console control events.
#pragma once

#include "runtime/platform/platform.h"

bool term_get_mode(int fd, uint32_t* mode);
bool term_set_mode(int fd, uint32_t mode);
bool term_peek_input(int fd, InputRecord* records, uint32_t room, uint32_t* count);
bool term_read_input(int fd, InputRecord* records, uint32_t room, uint32_t* count);
bool term_write_input(int fd, const InputRecord* records, uint32_t count, uint32_t* written);
bool term_set_ctrl_handler(CtrlHandler handler, bool add);
