/*
 * Implements the clock on std::chrono::steady_clock, which never goes backwards; sleeping and
 * waiting hand the deadline (and predicate) to the stop token and return its result.
 */
#include "controller/SteadyClock.h"

namespace Ondara::LibKelvoController {

IClock::TimePoint SteadyClock::now() const { return std::chrono::steady_clock::now(); }

bool SteadyClock::sleepUntil(TimePoint deadline, const LibUtils::StopToken& token) {
  return token.sleepUntil(deadline);
}

bool SteadyClock::waitUntil(TimePoint deadline, const LibUtils::StopToken& token,
                            const std::function<bool()>& predicate) {
  return token.waitUntil(deadline, predicate);
}

}  // namespace Ondara::LibKelvoController
