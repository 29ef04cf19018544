#include "controller/SteadyClock.h"

namespace Ondara::LibKelvoController {

namespace {

// A deadline far beyond any wait of the instrument. The condition variable's timed wait converts
// its deadline internally, and TimePoint::max() would overflow in that conversion.
IClock::TimePoint boundedDeadline(IClock::TimePoint deadline) {
  const IClock::TimePoint limit = std::chrono::steady_clock::now() + std::chrono::hours(24 * 365);
  return deadline > limit ? limit : deadline;
}

}  // namespace

IClock::TimePoint SteadyClock::now() const { return std::chrono::steady_clock::now(); }

bool SteadyClock::sleepUntil(TimePoint deadline, const LibUtils::StopToken& token) {
  while (!token.stopRequested() && now() < deadline) {
    token.waitUntil(boundedDeadline(deadline), [] { return false; });
  }
  return !token.stopRequested();
}

bool SteadyClock::waitUntil(TimePoint deadline, const LibUtils::StopToken& token,
                            const std::function<bool()>& predicate) {
  bool holds = token.waitUntil(boundedDeadline(deadline), predicate);
  while (!holds && !token.stopRequested() && now() < deadline) {
    holds = token.waitUntil(boundedDeadline(deadline), predicate);
  }
  return holds;
}

}  // namespace Ondara::LibKelvoController
