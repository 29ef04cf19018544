/*
 * Implements a virtual clock whose time moves only through advance calls or sleeps. Every blocking
 * wait registers itself in a list of waiters under the clock's mutex, then sleeps on its stop
 * token. Each move of time collects the waiters' tokens and notifies them, so each wait rechecks
 * its predicate and deadline. The same list feeds the test-side queries that count waiters or look
 * for a given deadline or length, and a condition variable wakes those queries whenever a wait
 * begins or ends.
 */
#include "VirtualClock.h"

#include <algorithm>
#include <vector>

namespace Ondara::TestSupport {

VirtualClock::VirtualClock(Mode mode, TimePoint start) : mode(mode), current(start) {}

VirtualClock::~VirtualClock() = default;

VirtualClock::TimePoint VirtualClock::now() const {
  std::lock_guard<std::mutex> guard(mutex);
  return current;
}

bool VirtualClock::sleepUntil(TimePoint deadline, const LibUtils::StopToken& token) {
  if (token.stopRequested()) return false;
  if (mode == Mode::manual) {
    // Manual mode: a predicate that never holds leaves only a reached deadline or a stop to end
    // the sleep.
    blockUntil(deadline, token, [] { return false; });
    return !token.stopRequested();
  }
  // In advanceOnSleep mode the sleeper itself moves time, which also ends other waits whose
  // deadline this reaches.
  advanceTo(deadline);
  return !token.stopRequested();
}

bool VirtualClock::waitUntil(TimePoint deadline, const LibUtils::StopToken& token,
                             const std::function<bool()>& predicate) {
  return blockUntil(deadline, token, predicate);
}

bool VirtualClock::blockUntil(TimePoint deadline, const LibUtils::StopToken& token,
                              const std::function<bool()>& predicate) {
  std::list<Waiter>::iterator self;
  {
    std::lock_guard<std::mutex> guard(mutex);
    // length is how far the deadline lay ahead when the wait began: at 1000 h, a deadline of 1000
    // h 5 min gives 5 min, and a deadline already passed gives zero.
    self = waiters.insert(waiters.end(),
                          Waiter{deadline, deadline > current ? deadline - current : Duration::zero(), token});
  }
  waitersChanged.notify_all();

  bool holds = false;
  // Runs under the token's lock and then takes the clock's mutex for the deadline check; the
  // predicate is tried first, so a wait whose predicate holds returns true even if its deadline
  // has also passed.
  const auto checkUnderTokenLock = [&] {
    holds = predicate();
    return holds || reached(deadline);
  };
  // The real-time bound only keeps the condition variable's deadline finite; the wait ends through
  // the token's notifications (the clock's advances, the caller's own notify, the stop).
  while (!token.waitUntil(std::chrono::steady_clock::now() + std::chrono::hours(1), checkUnderTokenLock) &&
         !token.stopRequested()) {
  }

  {
    std::lock_guard<std::mutex> guard(mutex);
    // Erasing by the saved iterator works because std::list iterators survive insertions and
    // removals of other waiters.
    waiters.erase(self);
  }
  waitersChanged.notify_all();
  return holds;
}

bool VirtualClock::reached(TimePoint deadline) const {
  std::lock_guard<std::mutex> guard(mutex);
  return current >= deadline;
}

void VirtualClock::advance(Duration duration) {
  if (duration <= Duration::zero()) return;
  {
    std::lock_guard<std::mutex> guard(mutex);
    // Saturates instead of overflowing: an advance larger than the room left pins the time at
    // TimePoint::max().
    current = duration > TimePoint::max() - current ? TimePoint::max() : current + duration;
  }
  wakeWaiters();
}

void VirtualClock::advanceTo(TimePoint time) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    // A time that is not ahead returns without waking anyone.
    if (time <= current) return;
    current = time;
  }
  wakeWaiters();
}

bool VirtualClock::advanceToNextDeadline() {
  const std::optional<TimePoint> deadline = nextDeadline();
  if (!deadline) return false;
  advanceTo(*deadline);
  return true;
}

std::size_t VirtualClock::waiting() const {
  std::lock_guard<std::mutex> guard(mutex);
  return waiters.size();
}

std::optional<VirtualClock::TimePoint> VirtualClock::nextDeadline() const {
  std::lock_guard<std::mutex> guard(mutex);
  if (waiters.empty()) return std::nullopt;
  return std::min_element(waiters.begin(), waiters.end(),
                          [](const Waiter& left, const Waiter& right) { return left.deadline < right.deadline; })
      ->deadline;
}

bool VirtualClock::waitForWaiters(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex);
  return waitersChanged.wait_for(lock, timeout, [&] { return pendingLocked() >= count; });
}

bool VirtualClock::waitForDeadline(TimePoint deadline, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex);
  return waitersChanged.wait_for(lock, timeout, [&] {
    return std::any_of(waiters.begin(), waiters.end(),
                       [&](const Waiter& waiter) { return waiter.deadline == deadline; });
  });
}

bool VirtualClock::waitForWaitOf(Duration length, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex);
  return waitersChanged.wait_for(lock, timeout, [&] {
    return std::any_of(waiters.begin(), waiters.end(),
                       [&](const Waiter& waiter) { return waiter.length == length && waiter.deadline > current; });
  });
}

std::size_t VirtualClock::pendingLocked() const {
  // The caller must hold the mutex; a waiter whose deadline the time has reached is not counted.
  return static_cast<std::size_t>(std::count_if(waiters.begin(), waiters.end(),
                                                [this](const Waiter& waiter) { return waiter.deadline > current; }));
}

void VirtualClock::wakeWaiters() {
  std::vector<LibUtils::StopToken> tokens;
  {
    std::lock_guard<std::mutex> guard(mutex);
    for (const Waiter& waiter : waiters) tokens.push_back(waiter.token);
  }
  for (const LibUtils::StopToken& token : tokens) token.notify();
}

}  // namespace Ondara::TestSupport
