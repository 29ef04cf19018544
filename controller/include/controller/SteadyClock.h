#pragma once

#include "controller/IClock.h"

namespace Ondara::LibKelvoController {

/// The real clock: the monotonic system clock, waiting on the stop token's own condition.
class SteadyClock : public IClock {
 public:
  TimePoint now() const override;
  bool sleepUntil(TimePoint deadline, const LibUtils::StopToken& token) override;
  bool waitUntil(TimePoint deadline, const LibUtils::StopToken& token, const std::function<bool()>& predicate) override;
};

}  // namespace Ondara::LibKelvoController
