// Child processes for the suites of the terminal backend that must see how a process ends: each
// starts as the program does, is waited for within a deadline and never left running. POSIX
// only.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "runtime/platform/posix/term_input.h"
#include "runtime/platform/posix/term_screen.h"

// Generous: a loaded machine may take long to schedule the other side. Each is the longest a
// step may take, never a time that must pass.
inline constexpr auto DEADLINE = std::chrono::seconds(10);

// Control handlers for a child to register.
inline int32_t child_takes(uint32_t) { return 1; }
inline int32_t child_passes(uint32_t) { return 0; }

// How a child ended: its wait status, or that it did not end in time (it is killed then).
struct Ended {
  bool in_time = false;
  int status = 0;
};

// Waits for child, calling meanwhile between looks, or sleeping a little when there is none;
// flags are waitpid's besides WNOHANG (WUNTRACED: a stop ends the wait too).
inline Ended wait_for_end(pid_t child, std::chrono::steady_clock::duration within = DEADLINE,
                          const std::function<void()>& meanwhile = {}, int flags = 0) {
  Ended ended;
  // No process to wait for: a kill below would reach every process there is.
  if (child <= 0) return ended;
  const auto end = std::chrono::steady_clock::now() + within;
  for (;;) {
    const pid_t done = waitpid(child, &ended.status, WNOHANG | flags);
    if (done == child) {
      ended.in_time = true;
      return ended;
    }
    if (std::chrono::steady_clock::now() >= end) break;
    if (meanwhile) {
      meanwhile();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  kill(child, SIGCONT);
  kill(child, SIGKILL);
  waitpid(child, &ended.status, 0);
  return ended;
}

inline ::testing::AssertionResult killed_by(const Ended& e, int signo) {
  if (!e.in_time) return ::testing::AssertionFailure() << "the process did not end";
  if (WIFSIGNALED(e.status) && WTERMSIG(e.status) == signo) return ::testing::AssertionSuccess();
  if (WIFSIGNALED(e.status))
    return ::testing::AssertionFailure() << "killed by " << WTERMSIG(e.status) << ", not " << signo;
  return ::testing::AssertionFailure() << "exit status " << WEXITSTATUS(e.status);
}

inline ::testing::AssertionResult exited_with(const Ended& e, int code) {
  if (!e.in_time) return ::testing::AssertionFailure() << "the process did not end";
  if (WIFEXITED(e.status) && WEXITSTATUS(e.status) == code) return ::testing::AssertionSuccess();
  if (WIFSIGNALED(e.status))
    return ::testing::AssertionFailure() << "killed by " << WTERMSIG(e.status);
  return ::testing::AssertionFailure() << "exit status " << WEXITSTATUS(e.status);
}

// One byte from fd within the deadline.
inline bool wait_byte(int fd) {
  pollfd p{fd, POLLIN, 0};
  char byte;
  return poll(&p, 1, static_cast<int>(std::chrono::milliseconds(DEADLINE).count())) == 1 &&
         read(fd, &byte, 1) == 1;
}

// A child that runs body, after a start as the program's: nothing of the backend's state
// inherited from the test, and no core files from the deliberate crashes. body's return is the
// exit status.
inline pid_t child(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  term_input_reset();
  term_screen_reset();
  _exit(body());
}

// A child that runs body and tells, by a byte on the descriptor body gets, that it is ready;
// -1 (the child killed) when it does not tell within the deadline.
inline pid_t ready_child(const std::function<int(int)>& body) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = child([&] { return body(ready[1]); });
  close(ready[1]);
  const bool told = pid > 0 && wait_byte(ready[0]);
  close(ready[0]);
  if (told) return pid;
  wait_for_end(pid, std::chrono::milliseconds(0));
  return -1;
}
