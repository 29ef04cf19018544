#pragma once

#include "controller/IClock.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>

namespace Ondara::TestSupport {

/// A clock for tests whose time moves only when a test or a sleeper moves it, so waits of minutes
/// take no real time and every comparison of the code under test sees exact values.
///
/// - Predicate waits (waitUntil) block until their predicate holds, their stop is requested or
///   virtual time reaches their deadline; virtual time moves by advance(), advanceTo(),
///   advanceToNextDeadline() or, in the advanceOnSleep mode, by a sleep.
/// - Sleeps (sleepUntil, sleepFor): in the advanceOnSleep mode (the default) a sleep moves virtual
///   time to its deadline at once and returns, so polling loops ("check every second until five
///   minutes have passed") run through instantly; other threads' waits whose deadline is thereby
///   reached end. In the manual mode a sleep blocks like a predicate wait that never holds.
/// - waitForWaiters() lets a test wait (in real time, bounded) until the threads under test have
///   reached their waits before it moves the time; waitForWaitOf() until the one wait it means has
///   begun, when the threads under test may wait for other things first. Only waits whose deadline
///   lies ahead count: a wait that a move of time has just ended is still on its way out, and the
///   thread behind it may read the time again before it waits anew.
class VirtualClock : public LibKelvoController::IClock {
 public:
  enum class Mode { advanceOnSleep, manual };

  explicit VirtualClock(Mode mode = Mode::advanceOnSleep, TimePoint start = TimePoint{} + std::chrono::hours(1000));
  ~VirtualClock() override;

  TimePoint now() const override;
  bool sleepUntil(TimePoint deadline, const LibUtils::StopToken& token) override;
  bool waitUntil(TimePoint deadline, const LibUtils::StopToken& token, const std::function<bool()>& predicate) override;

  /// Moves virtual time forward by the duration (a negative one is ignored) and wakes the waits
  /// whose deadline that reaches.
  void advance(Duration duration);
  /// Moves virtual time to the time point when it lies ahead; never moves it backwards.
  void advanceTo(TimePoint time);
  /// Moves virtual time to the earliest deadline among the current waits; false when none waits.
  bool advanceToNextDeadline();

  /// How many waits are under way on this clock now.
  std::size_t waiting() const;
  /// The earliest deadline among the current waits, if any.
  std::optional<TimePoint> nextDeadline() const;
  /// Waits in real time, at most the timeout, until at least count waits are under way whose
  /// deadline virtual time has not reached.
  bool waitForWaiters(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  /// Waits in real time, at most the timeout, until a wait with this deadline is under way: the
  /// one wait a test means among others (a poster waiting for the state machine's queue).
  bool waitForDeadline(TimePoint deadline, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  /// Waits in real time, at most the timeout, until a wait is under way that began for this length
  /// of virtual time (its deadline less the time it began) and whose deadline virtual time has not
  /// reached: the one wait a test means when another may come before it (an initialisation's wait
  /// for a tile start before its configuration's wait for a processing). A move of time between the
  /// waiting thread's reading of the time and its wait shortens the length it is found by.
  bool waitForWaitOf(Duration length, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  struct Waiter {
    TimePoint deadline;
    Duration length;
    LibUtils::StopToken token;
  };

  bool reached(TimePoint deadline) const;
  std::size_t pendingLocked() const;
  bool blockUntil(TimePoint deadline, const LibUtils::StopToken& token, const std::function<bool()>& predicate);
  // Wakes every current wait so it compares its deadline with the new time. Called without the
  // clock's lock: the waits check the time under their token's lock and then take the clock's.
  void wakeWaiters();

  const Mode mode;
  mutable std::mutex mutex;
  mutable std::condition_variable waitersChanged;
  TimePoint current;
  std::list<Waiter> waiters;
};

}  // namespace Ondara::TestSupport
