/*
 * Replaces the kernel semaphore calls with a mutex and condition variable per semaphore. The
 * constructor publishes the object through installed and then hands over the call table; create
 * adds to its list, and the handle it returns is the element's address, which the other calls cast
 * back.
 */
#include "runtime/platform/virtual/virtual_semaphore.h"

#if defined(SEMAPHORE_OF_THE_KERNEL)

namespace {

VirtualSemaphores* installed = nullptr;

constexpr KernelSemaphore CALLS{VirtualSemaphores::create, VirtualSemaphores::wait,
                                VirtualSemaphores::release, VirtualSemaphores::close};

VirtualSemaphore* semaphore_at(Handle s) { return static_cast<VirtualSemaphore*>(s); }

}  // namespace

// installed is set before the table goes in, since create dereferences it; the destructor undoes
// both in reverse.
VirtualSemaphores::VirtualSemaphores() {
  installed = this;
  semaphore_install(&CALLS);
}

VirtualSemaphores::~VirtualSemaphores() {
  semaphore_install(nullptr);
  installed = nullptr;
}

VirtualSemaphore* VirtualSemaphores::of(const Semaphore& s) {
  std::lock_guard<std::mutex> hold(guard_);
  for (VirtualSemaphore& v : made_)
    if (&v == s.object) return &v;
  return nullptr;
}

size_t VirtualSemaphores::made() {
  std::lock_guard<std::mutex> hold(guard_);
  return made_.size();
}

Handle VirtualSemaphores::create(uint32_t initial) {
  std::lock_guard<std::mutex> hold(installed->guard_);
  VirtualSemaphore& v = installed->made_.emplace_back();
  // The count is capped at 1, while initial keeps the value asked for.
  v.count = initial > 0 ? 1 : 0;
  v.initial = initial;
  return &v;
}

void VirtualSemaphores::wait(Handle s) {
  VirtualSemaphore& v = *semaphore_at(s);
  std::unique_lock<std::mutex> hold(v.guard);
  // Counted before blocking, so a waiting thread already shows in waits.
  ++v.waits;
  v.given.wait(hold, [&] { return v.count == 1; });
  v.count = 0;
}

void VirtualSemaphores::release(Handle s) {
  VirtualSemaphore& v = *semaphore_at(s);
  {
    std::lock_guard<std::mutex> hold(v.guard);
    ++v.releases;
    // Set rather than added, so two gives in a row let only one take through.
    v.count = 1;
  }
  v.given.notify_one();
}

// Only marks the semaphore; the element stays in made_, so its counts can still be read.
void VirtualSemaphores::close(Handle s) {
  VirtualSemaphore& v = *semaphore_at(s);
  std::lock_guard<std::mutex> hold(v.guard);
  v.closed = true;
}

#endif
