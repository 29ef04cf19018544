#pragma once

#include <libutils/StopToken.h>

#include <chrono>
#include <functional>

namespace Ondara::LibKelvoController {

/// The controller's one source of time: every timed wait of the controller (heat-foil warm-up,
/// droplet motion, tilt settling, waits for a reply) asks its clock for the time and waits through
/// it, so tests can run minutes of waiting in virtual time with the comparisons unchanged.
///
/// Waits are interruptible through the caller's stop token (the token of the owned thread that
/// waits; a default-made token for a caller outside one): a stop request ends them at once.
/// A wait of the controller has a deadline, or says where it waits why it has none (a wait for
/// work that only a stop ends, a wait for a transition whose own calls have deadlines).
class IClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  IClock() = default;
  IClock(const IClock&) = delete;
  IClock& operator=(const IClock&) = delete;
  virtual ~IClock() = default;

  /// The current time; never goes backwards.
  virtual TimePoint now() const = 0;

  /// Sleeps until the clock reaches the deadline or the stop is requested; true when the deadline
  /// was reached, false when the stop cut the sleep short.
  virtual bool sleepUntil(TimePoint deadline, const LibUtils::StopToken& token) = 0;

  /// Waits until the predicate holds, the stop is requested or the clock reaches the deadline.
  /// As with StopToken::waitUntil, the predicate is checked under the token's own lock and whoever
  /// changes what it reads calls token.notify() afterwards. Returns the predicate's last value.
  virtual bool waitUntil(TimePoint deadline, const LibUtils::StopToken& token,
                         const std::function<bool()>& predicate) = 0;

  /// sleepUntil the deadline that lies the duration from now.
  bool sleepFor(Duration duration, const LibUtils::StopToken& token) {
    return sleepUntil(deadlineAfter(duration), token);
  }

  /// now() plus the duration; saturates instead of overflowing, so a huge wait taken from a
  /// setting file becomes "as long as possible" rather than a deadline in the past.
  TimePoint deadlineAfter(Duration duration) const { return LibUtils::deadlineAfter(now(), duration); }
};

}  // namespace Ondara::LibKelvoController
