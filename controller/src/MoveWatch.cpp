#include "MoveWatch.h"

#include <boost/signals2/connection.hpp>

#include <mutex>
#include <utility>

namespace Ondara::LibKelvoController {

struct MoveWatch::State {
  std::mutex mutex;
  Outcome outcome = Outcome::detached;
  std::wstring error;
  boost::signals2::connection finished;
  boost::signals2::connection failed;
  /// The token of the thread waiting for the end, woken when the end arrives.
  LibUtils::StopToken waiter;

  /// Records the end when a move is watched, detaches and wakes the waiter; an end that comes
  /// while nothing is watched changes nothing.
  ///
  /// The slots are disconnected under the lock, before the outcome is set: a waiter that sees the
  /// end (woken, or checking before it sleeps) finds nothing of the watch left attached. The
  /// signals' own locks are taken under this one and never the other way round: a signal runs
  /// its slots without holding them.
  static void end(const std::shared_ptr<State>& state, Outcome outcome, const std::wstring& error) {
    LibUtils::StopToken waiter;
    {
      std::lock_guard<std::mutex> guard(state->mutex);
      if (state->outcome != Outcome::pending) return;
      std::exchange(state->finished, {}).disconnect();
      std::exchange(state->failed, {}).disconnect();
      state->outcome = outcome;
      state->error = error;
      waiter = state->waiter;
    }
    waiter.notify();
  }
};

MoveWatch::MoveWatch(IVolpiControl& scanDevice, IClock& clock)
    : scanDevice(scanDevice), clock(clock), state(std::make_shared<State>()) {}

MoveWatch::~MoveWatch() { detach(); }

void MoveWatch::attach() {
  detach();
  {
    std::lock_guard<std::mutex> guard(state->mutex);
    state->outcome = Outcome::pending;
    state->error.clear();
  }
  // Connected before the move is requested, so an end that comes at once is not missed; an
  // end that arrives before both are connected finds the outcome pending all the same.
  std::weak_ptr<State> weak = state;
  auto finished = scanDevice.moveFinished.connect([weak] {
    if (auto shared = weak.lock()) State::end(shared, Outcome::finished, {});
  });
  auto failed = scanDevice.errorOccurred.connect([weak](const std::wstring& text) {
    if (auto shared = weak.lock()) State::end(shared, Outcome::failed, text);
  });
  bool ended = false;
  {
    std::lock_guard<std::mutex> guard(state->mutex);
    ended = state->outcome != Outcome::pending;
    if (!ended) {
      state->finished = finished;
      state->failed = failed;
    }
  }
  if (ended) {
    finished.disconnect();
    failed.disconnect();
  }
}

void MoveWatch::detach() {
  boost::signals2::connection finished;
  boost::signals2::connection failed;
  {
    std::lock_guard<std::mutex> guard(state->mutex);
    state->outcome = Outcome::detached;
    state->error.clear();
    finished = std::exchange(state->finished, {});
    failed = std::exchange(state->failed, {});
  }
  finished.disconnect();
  failed.disconnect();
}

MoveWatch::End MoveWatch::waitForEnd(IClock::TimePoint deadline, const LibUtils::StopToken& token) {
  {
    std::lock_guard<std::mutex> guard(state->mutex);
    state->waiter = token;
  }
  clock.waitUntil(deadline, token, [this] {
    std::lock_guard<std::mutex> guard(state->mutex);
    return state->outcome != Outcome::pending;
  });
  std::lock_guard<std::mutex> guard(state->mutex);
  return End{state->outcome, state->error};
}

}  // namespace Ondara::LibKelvoController
