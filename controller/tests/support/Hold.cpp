/*
 * Implements the hold with engaged guarded by mutex: pass() counts itself in held and notifies
 * changed so waitForHeld() sees it, then waits up to ten seconds for release(). release() clears
 * engaged and wakes both the condition-variable waiters and the token waiters.
 */
#include "Hold.h"

namespace Ondara::TestSupport {

void Hold::engage() {
  std::lock_guard<std::mutex> guard(mutex);
  engaged = true;
}

void Hold::release() {
  {
    std::lock_guard<std::mutex> guard(mutex);
    engaged = false;
  }
  changed.notify_all();
  stoppable.notifyAll();
}

bool Hold::pass() {
  std::unique_lock<std::mutex> lock(mutex);
  ++held;
  changed.notify_all();
  // The predicate is checked before any wait, so a pass() while not engaged returns true at once;
  // false means the ten seconds ran out.
  const bool released = changed.wait_for(lock, std::chrono::seconds(10), [this] { return !engaged; });
  --held;
  return released;
}

bool Hold::pass(const LibUtils::StopToken& stop) {
  const auto waiting = stoppable.enter(stop);
  {
    std::lock_guard<std::mutex> guard(mutex);
    ++held;
  }
  changed.notify_all();
  // Waits on the caller's token, so its stop ends the wait; release() wakes it among the waiters.
  const bool released = stop.waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(10), [this] {
    std::lock_guard<std::mutex> guard(mutex);
    return !engaged;
  });
  std::lock_guard<std::mutex> guard(mutex);
  --held;
  return released;
}

bool Hold::waitForHeld(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex);
  return changed.wait_for(lock, timeout, [&] { return held >= count; });
}

}  // namespace Ondara::TestSupport
