// Which sanitizer the suite is built with, for the tests that cannot run under one.
#pragma once

// ThreadSanitizer cannot run a child of a process with threads, and holds signals back for its
// own handling.
#if defined(__SANITIZE_THREAD__)
#define UNDER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define UNDER_THREAD_SANITIZER 1
#endif
#endif

// AddressSanitizer takes the faults first, for its report, and checks for leaks at exit.
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif
