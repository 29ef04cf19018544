#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace Ondara::LibUtils {

/// A stop request as the work that must honour it sees it: its waits end as soon as the stop is
/// requested. Copies share one request. The token's owner is a StopSource (an OwnedThread holds
/// one for its body); a default-made token is never stopped, for work done outside one.
///
/// Every wait of the project that a stop must cut short goes through a token; waits on the
/// steady clock take their deadline as it is, however far away (TimePoint::max() included).
class StopToken {
 public:
  /// A token whose stop is never requested (for calls made outside an owned thread).
  StopToken();
  // Copies share the request; a moved-from token keeps sharing it (no move operations), so no
  // token is ever empty.
  StopToken(const StopToken&) = default;
  StopToken& operator=(const StopToken&) = default;
  ~StopToken() = default;

  bool stopRequested() const;
  /// Sleeps until the deadline or until the stop is requested, whichever comes first; true when
  /// the deadline was reached, false when the stop cut the sleep short.
  bool sleepUntil(std::chrono::steady_clock::time_point deadline) const;
  /// sleepUntil the deadline the duration from now (see deadlineAfter).
  bool sleepFor(std::chrono::steady_clock::duration duration) const;
  /// Waits until the predicate holds, the stop is requested or the deadline passes. The
  /// predicate is checked under the token's own lock; whoever changes what it reads calls
  /// notify() afterwards. Returns the predicate's last value.
  bool waitUntil(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& predicate) const;
  /// Wakes every waiter of this token so it checks its predicate again.
  void notify() const;

 private:
  friend class StopSource;
  friend class OwnedThread;
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    bool finished = false;
  };
  explicit StopToken(std::shared_ptr<State> state);
  void requestStop() const;
  void markFinished() const;
  bool hasFinished() const;

  std::shared_ptr<State> state;
};

/// The steady-clock time the duration after start; the largest time instead of an overflow, so a
/// huge wait taken from a setting file means "as long as possible", not a deadline in the past.
std::chrono::steady_clock::time_point deadlineAfter(std::chrono::steady_clock::time_point start,
                                                    std::chrono::steady_clock::duration duration);

/// Pauses the calling thread at least the duration, measured on the steady clock. For pauses
/// only (a line's write pause, a test program's poll): a wait that a stop must cut short goes
/// through a StopToken, and a controller wait through its IClock.
void sleepFor(std::chrono::steady_clock::duration duration);

}  // namespace Ondara::LibUtils
