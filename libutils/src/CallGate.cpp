/*
 * Tracks which threads are inside a guarded region, and lets a closer turn away new entries and
 * wait until every other thread has left. enter records the calling thread's id under the mutex
 * unless the gate is closed; leave removes one such record and wakes any waiting close. close does
 * not count the closer's own records, so it can run from inside the gate without waiting for
 * itself.
 */
#include "libutils/CallGate.h"

#include <algorithm>

namespace Ondara::LibUtils {

CallGate::~CallGate() { close(); }

CallGate::Pass CallGate::enter() {
  const std::lock_guard<std::mutex> guard(mutex);
  if (closed) return Pass();
  const std::thread::id self = std::this_thread::get_id();
  inside.push_back(self);
  return Pass(this, self);
}

void CallGate::refuse() {
  const std::lock_guard<std::mutex> guard(mutex);
  closed = true;
}

void CallGate::close(const std::function<void(std::size_t inside)>& beforeWaiting) {
  std::size_t others = 0;
  {
    const std::lock_guard<std::mutex> guard(mutex);
    closed = true;
    others = othersInsideLocked();
  }
  if (others > 0 && beforeWaiting) beforeWaiting(others);
  std::unique_lock<std::mutex> lock(mutex);
  emptied.wait(lock, [this] { return othersInsideLocked() == 0; });
}

bool CallGate::isClosed() const {
  const std::lock_guard<std::mutex> guard(mutex);
  return closed;
}

void CallGate::leave(std::thread::id thread) {
  // Notified under the lock: once close() sees the others gone, its caller may destroy the gate.
  const std::lock_guard<std::mutex> guard(mutex);
  const auto found = std::find(inside.begin(), inside.end(), thread);
  // One record goes per call, so a thread that entered twice stays counted until it has left
  // twice.
  if (found != inside.end()) inside.erase(found);
  emptied.notify_all();
}

std::size_t CallGate::othersInsideLocked() const {
  const std::thread::id self = std::this_thread::get_id();
  return static_cast<std::size_t>(
      std::count_if(inside.begin(), inside.end(), [&](std::thread::id id) { return id != self; }));
}

}  // namespace Ondara::LibUtils
