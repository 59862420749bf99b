#include "runtime/platform/posix/term_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "runtime/platform/posix/posix_time.h"

namespace {

constexpr uint32_t HANDLER_MAX = 32;
// No signal has the number 0: it stands for the end of the input in the pipe.
constexpr uint8_t INPUT_END_TOKEN = 0;
// How long a program that took a close or shutdown has to end by itself.
constexpr uint32_t CLOSE_GRACE_MS = 1000;
// Room for a fatal signal's handler when the fault was the stack running out.
constexpr size_t ALT_STACK_SIZE = 64 * 1024;

constexpr int CONTROL_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int SIGNAL_SLOTS = 65;

struct TermSignals {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;  // guards handlers and handler_count
  CtrlHandler handlers[HANDLER_MAX]{};
  uint32_t handler_count = 0;
  std::atomic<int> registered{0};     // handler_count, for the signal handlers to read
  std::atomic<int> pipe_write{-1};
  int pipe_read = -1;
  bool thread_started = false;
  bool installed = false;
  bool fork_hook = false;
  // The dispositions ours replaced, by signal number; a fatal signal is passed on to them.
  struct sigaction previous[SIGNAL_SLOTS]{};
};

TermSignals sig;
alignas(16) unsigned char alt_stack[ALT_STACK_SIZE];

// Read by the signal handlers: set once, never freed.
std::atomic<const TermModeActions*> mode_actions{nullptr};
std::atomic<const TermScreenActions*> screen_actions{nullptr};

void restore_mode() {
  if (const TermModeActions* a = mode_actions.load()) a->restore();
}
void resume_mode() {
  if (const TermModeActions* a = mode_actions.load()) a->resume();
}

uint32_t ctrl_type_of(int signo) {
  switch (signo) {
    case SIGHUP: return CTRL_EVENT_CLOSE;
    case SIGTERM: return CTRL_EVENT_SHUTDOWN;
    case SIGQUIT: return CTRL_EVENT_BREAK;
    default: return CTRL_EVENT_C;
  }
}

void set_disposition(int signo, void (*handler)(int), struct sigaction* before = nullptr) {
  struct sigaction a {};
  a.sa_handler = handler;
  sigemptyset(&a.sa_mask);
  sigaction(signo, &a, before);
}

void unblock(int signo) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// The end of a process that a signal ends: the terminal's own mode back first (the terminal may
// not take the held bytes soon, its output stopped), then what was drawn but still held, which
// would otherwise die with the process.
void end_terminal_use(bool then_dies = true) {
  if (const TermModeActions* a = mode_actions.load()) a->restore_at_end();
  if (const TermScreenActions* a = screen_actions.load()) a->flush_for_signal(then_dies);
}

// The signal's default action, with the terminal's own mode back first; the process ends by the
// signal, so its parent sees the signal in the exit status.
void die_by(int signo) {
  end_terminal_use();
  set_disposition(signo, SIG_DFL);
  unblock(signo);
  raise(signo);
}

void on_control_signal(int signo) {
  const int saved_errno = errno;
  const int fd = sig.pipe_write.load();
  if (sig.registered.load() > 0 && fd >= 0) {
    const auto token = static_cast<uint8_t>(signo);
    // A full pipe already holds events enough to wake the thread; this one may go.
    [[maybe_unused]] const ssize_t n = write(fd, &token, 1);
  } else {
    die_by(signo);
  }
  errno = saved_errno;
}

void on_fatal_signal(int signo, siginfo_t* info, void*) {
  end_terminal_use(sig.previous[signo].sa_handler == SIG_DFL);
  // Pass the signal on to whoever had it before (a sanitizer reports the fault), else to the
  // default action.
  sigaction(signo, &sig.previous[signo], nullptr);
  // A fault happens again when the instruction runs again, now with its real details; a signal
  // that was sent is sent again.
  if (info == nullptr || info->si_code <= 0) {
    unblock(signo);
    raise(signo);
  }
}

bool continue_pending() {
  sigset_t pending;
  return sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1;
}

// SIGTSTP and SIGCONT are blocked in here. The stop is asked for (and held) before the mode is
// put back: a continue that comes from then on takes the held stop away, as it would a stop
// under way, and the process goes on. A continue that came before, after the stop that brought
// us here, means no stop at all. Either way a continue that came last is never lost.
void on_stop_signal(int) {
  const int saved_errno = errno;
  if (!continue_pending()) {
    struct sigaction ours;
    set_disposition(SIGTSTP, SIG_DFL, &ours);
    raise(SIGTSTP);
    restore_mode();
    unblock(SIGTSTP);
    // Here the process has been continued.
    sigaction(SIGTSTP, &ours, nullptr);
  }
  resume_mode();
  errno = saved_errno;
}

void on_continue_signal(int) {
  const int saved_errno = errno;
  resume_mode();
  if (const TermScreenActions* a = screen_actions.load()) a->mark_stale();
  errno = saved_errno;
}

// Installs handler unless the signal was ignored when we came, and keeps what it replaces.
// blocked_too, if not 0, waits while the handler runs.
void install(int signo, void (*handler)(int), void (*info_handler)(int, siginfo_t*, void*),
             int blocked_too = 0) {
  struct sigaction before {};
  if (sigaction(signo, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) return;
  sig.previous[signo] = before;
  struct sigaction a {};
  sigemptyset(&a.sa_mask);
  if (blocked_too != 0) sigaddset(&a.sa_mask, blocked_too);
  a.sa_flags = SA_RESTART;
  if (info_handler) {
    a.sa_sigaction = info_handler;
    a.sa_flags |= SA_SIGINFO | SA_ONSTACK;
  } else {
    a.sa_handler = handler;
  }
  sigaction(signo, &a, nullptr);
}

void install_alt_stack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  stack_t s{};
  s.ss_sp = alt_stack;
  s.ss_size = sizeof alt_stack;
  sigaltstack(&s, nullptr);
}

// A child of fork has none of our threads, and the pipe is its parent's too: it starts afresh
// with its own pipe and thread, once it registers a handler. Until then its signals take their
// default action.
void forget_in_child() {
  sig.lock = PTHREAD_MUTEX_INITIALIZER;
  if (sig.pipe_read >= 0) close(sig.pipe_read);
  const int write_end = sig.pipe_write.exchange(-1);
  if (write_end >= 0) close(write_end);
  sig.pipe_read = -1;
  sig.thread_started = false;
  sig.registered.store(0);
}

bool ensure_pipe() {
  if (!sig.fork_hook) {
    sig.fork_hook = true;
    pthread_atfork(nullptr, nullptr, forget_in_child);
  }
  if (sig.pipe_read >= 0) return true;
  int fds[2];
  if (pipe(fds) != 0) return false;
  for (int fd : fds) fcntl(fd, F_SETFD, FD_CLOEXEC);
  // A signal handler must never wait on a full pipe.
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  sig.pipe_read = fds[0];
  sig.pipe_write.store(fds[1]);
  return true;
}

void deliver(uint8_t token) {
  const uint32_t type = token == INPUT_END_TOKEN ? CTRL_EVENT_CLOSE : ctrl_type_of(token);
  CtrlHandler handlers[HANDLER_MAX];
  pthread_mutex_lock(&sig.lock);
  const uint32_t n = sig.handler_count;
  for (uint32_t i = 0; i < n; ++i) handlers[i] = sig.handlers[i];
  pthread_mutex_unlock(&sig.lock);

  bool taken = false;
  for (uint32_t i = n; i-- > 0;) {
    if (handlers[i](type) != 0) {
      taken = true;
      break;
    }
  }
  // The input's end asks nothing of the process: it only has no more keys to give.
  if (token == INPUT_END_TOKEN) return;
  if (!taken) {
    die_by(token);
    return;
  }
  if (type == CTRL_EVENT_CLOSE || type == CTRL_EVENT_SHUTDOWN) {
    posix_sleep_ms(CLOSE_GRACE_MS);
    // The text the program drew reaches the terminal, as when a signal ends it.
    end_terminal_use();
    _exit(0);
  }
}

void* dispatch(void*) {
  for (;;) {
    uint8_t token;
    const ssize_t n = read(sig.pipe_read, &token, 1);
    if (n == 1) {
      deliver(token);
    } else if (n == 0 || errno != EINTR) {
      return nullptr;
    }
  }
}

// Called with the lock held. The thread blocks every signal that is sent rather than caused by
// what a thread does: they go to the program's threads, whose handlers write them to the pipe,
// and the thread that reads the pipe is never the one that a signal cuts short (which a
// sanitizer's delayed delivery could lose).
bool ensure_thread() {
  if (sig.thread_started) return true;
  if (!ensure_pipe()) return false;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  sigset_t sent, before;
  sigfillset(&sent);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigdelset(&sent, s);
  pthread_sigmask(SIG_BLOCK, &sent, &before);
  pthread_t thread;
  const bool ok = pthread_create(&thread, &attr, dispatch, nullptr) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attr);
  sig.thread_started = ok;
  return ok;
}

}  // namespace

void term_signals_watch_mode(const TermModeActions* actions) { mode_actions.store(actions); }

void term_signals_watch_screen(const TermScreenActions* actions) {
  screen_actions.store(actions);
}

void term_signals_install() {
  pthread_mutex_lock(&sig.lock);
  const bool first = !sig.installed;
  sig.installed = true;
  ensure_pipe();
  pthread_mutex_unlock(&sig.lock);
  if (!first) return;
  install_alt_stack();
  for (int s : CONTROL_SIGNALS) install(s, on_control_signal, nullptr);
  for (int s : FATAL_SIGNALS) install(s, nullptr, on_fatal_signal);
  install(SIGTSTP, on_stop_signal, nullptr, SIGCONT);
  install(SIGCONT, on_continue_signal, nullptr);
}

bool term_signals_set_handler(CtrlHandler handler, bool add) {
  if (handler == nullptr) return false;
  if (add) term_signals_install();
  pthread_mutex_lock(&sig.lock);
  bool ok = false;
  if (add) {
    // ensure_thread also restarts the thread in a child of fork, for the handlers it inherited.
    if (sig.handler_count < HANDLER_MAX && ensure_thread()) {
      sig.handlers[sig.handler_count++] = handler;
      ok = true;
    }
  } else {
    // The newest registration of the handler goes, as the console removes it.
    for (uint32_t i = sig.handler_count; i-- > 0;) {
      if (sig.handlers[i] != handler) continue;
      for (uint32_t j = i + 1; j < sig.handler_count; ++j) sig.handlers[j - 1] = sig.handlers[j];
      --sig.handler_count;
      ok = true;
      break;
    }
  }
  sig.registered.store(static_cast<int>(sig.handler_count));
  pthread_mutex_unlock(&sig.lock);
  return ok;
}

void term_signals_post_input_end() {
  pthread_mutex_lock(&sig.lock);
  const bool ok = ensure_pipe();
  pthread_mutex_unlock(&sig.lock);
  if (!ok) return;
  const uint8_t token = INPUT_END_TOKEN;
  [[maybe_unused]] const ssize_t n = write(sig.pipe_write.load(), &token, 1);
}

void term_signals_reset() {
  pthread_mutex_lock(&sig.lock);
  sig.handler_count = 0;
  sig.registered.store(0);
  pthread_mutex_unlock(&sig.lock);
}
