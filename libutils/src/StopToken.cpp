/*
 * Every copy of a token shares one state holding a mutex, a condition variable and two flags.
 * Sleeps and predicate waits block on that condition variable until their deadline, a stop request
 * or a notify. requestStop and markFinished set their flag under the mutex and then wake all
 * waiters; notify only wakes them, so a waitUntil predicate is checked again.
 */
#include "libutils/StopToken.h"

namespace Ondara::LibUtils {

namespace {

using Clock = std::chrono::steady_clock;

// A deadline far beyond any wait of the instrument. The condition variable's timed wait converts
// its deadline internally, and Clock::time_point::max() would overflow in that conversion; the
// waits below go on waiting until the real deadline.
Clock::time_point bounded(Clock::time_point deadline) {
  const Clock::time_point limit = Clock::now() + std::chrono::hours(24 * 365);
  return deadline > limit ? limit : deadline;
}

}  // namespace

StopToken::StopToken() : state(std::make_shared<State>()) {}

StopToken::StopToken(std::shared_ptr<State> state) : state(std::move(state)) {}

bool StopToken::stopRequested() const {
  std::lock_guard<std::mutex> guard(state->mutex);
  return state->stop;
}

bool StopToken::sleepUntil(Clock::time_point deadline) const {
  std::unique_lock<std::mutex> lock(state->mutex);
  while (!state->stop && Clock::now() < deadline) state->changed.wait_until(lock, bounded(deadline));
  // True only when the whole sleep ran without a stop request; a stop gives false even if the
  // deadline had also passed.
  return !state->stop;
}

bool StopToken::sleepFor(Clock::duration duration) const { return sleepUntil(deadlineAfter(Clock::now(), duration)); }

bool StopToken::waitUntil(Clock::time_point deadline, const std::function<bool()>& predicate) const {
  std::unique_lock<std::mutex> lock(state->mutex);
  const auto done = [&] { return state->stop || predicate(); };
  // The predicate form returns its predicate's value at the clamped deadline, so the loop ends on
  // a stop, on the predicate holding, or once the real deadline has passed.
  while (!state->changed.wait_until(lock, bounded(deadline), done) && Clock::now() < deadline) {
  }
  // The result is the caller's predicate alone, so a stop request gives false unless the predicate
  // also holds.
  return predicate();
}

// Taking and releasing the mutex first means any waiter that was checking its predicate is already
// waiting, so this wake-up cannot fall between its check and its wait.
void StopToken::notify() const {
  { std::lock_guard<std::mutex> guard(state->mutex); }
  state->changed.notify_all();
}

void StopToken::requestStop() const {
  {
    std::lock_guard<std::mutex> guard(state->mutex);
    state->stop = true;
  }
  state->changed.notify_all();
}

void StopToken::markFinished() const {
  {
    std::lock_guard<std::mutex> guard(state->mutex);
    state->finished = true;
  }
  state->changed.notify_all();
}

bool StopToken::hasFinished() const {
  std::lock_guard<std::mutex> guard(state->mutex);
  return state->finished;
}

Clock::time_point deadlineAfter(Clock::time_point start, Clock::duration duration) {
  // Zero or negative spans give start, and a span beyond the clock's range saturates at max()
  // instead of overflowing.
  if (duration <= Clock::duration::zero()) return start;
  if (duration > Clock::time_point::max() - start) return Clock::time_point::max();
  return start + duration;
}

void sleepFor(Clock::duration duration) { StopToken().sleepFor(duration); }

}  // namespace Ondara::LibUtils
