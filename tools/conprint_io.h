// What conprint asks of the system, on each platform: its input files, what its standard output
// is, the lines it writes on its standard error and how a device write failed; on Windows also
// its command line and the names its patterns match, since no shell there expands them. Names
// are UTF-8 on Windows (taken from the wide command line, opened with the wide calls); on POSIX
// systems they are the bytes the program was given.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A descriptor of the C library to read name from; -1 with errno set when it cannot be opened.
int open_input(const char* name);
// The bytes read into buffer, 0 at the end of the input, -1 with errno set on an error.
int read_input(int fd, char* buffer, size_t room);
void close_input(int fd);

// Whether a copy of fd would read back what it writes: fd is the regular file that the standard
// output is, with bytes still to read. Such a copy only grows the file, for as long as it is read.
bool reads_own_output(int fd);

// One line of the program's own on its standard error, ended as the platform ends lines (CR LF on
// Windows). A console there shows the characters themselves; a redirected standard error gets the
// bytes the console's code page has for them.
void say_line(std::string_view text);

// Why the last device write failed, as the system said it. The device writes straight to the
// system, so the system's own error is still the one that write left: nothing between the failed
// call and the check makes another. Cleared before each write, so that a write that moved
// nothing reads as 0.
using WriteError = unsigned long;
void clear_write_error();
WriteError last_write_error();
// A pipe whose reader has gone, as a pipeline that ends early leaves it.
bool reader_gone(WriteError code);
// The system's words for code, empty for 0.
std::string write_error_text(WriteError code);

#ifdef _WIN32
std::string utf8_of(const wchar_t* wide);
// An operand with * or ?, which no Windows file name holds: a pattern for the program to expand.
bool has_wildcard(const char* operand);
// The files and folders that pattern matches (in its last part), named as the pattern names its
// folder, in name order as the file system lists it (case folded); none when nothing matches.
std::vector<std::string> matching_names(const char* pattern);
#endif
