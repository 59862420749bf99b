// conprint [FILE]...: copies each file in turn, or standard input ("-" or no file at all), to
// channel 0. Inside a console the runtime lays the bytes out itself; with redirected output they
// pass unchanged. The end-to-end tests feed it scripted texts and compare the screen, or the
// bytes, with what they expect; the fault probe runs this same program under a failing allocator.
#pragma once

// The whole program, from the runtime's start to its end; never returns. The arguments are the
// command line's, in UTF-8 on Windows.
[[noreturn]] void conprint_main(int argc, char** argv);
