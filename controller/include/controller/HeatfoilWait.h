#pragma once

#include "controller/IClock.h"
#include "controller/IVolpiControl.h"

#include <libutils/Log.h>
#include <libutils/StopToken.h>

#include <tl/expected.hpp>

#include <chrono>
#include <functional>
#include <string>

namespace Ondara::LibKelvoController {

/// How long the heat foil may take to reach its working band, and the pause between two checks.
struct HeatfoilWaitSettings {
  /// The wait gives up at the first check after this long: six whole minutes.
  IClock::Duration limit = std::chrono::minutes(6);
  IClock::Duration checkInterval = std::chrono::seconds(1);
};

/// The wait for the heat foil before a scan, shared by the scan workflow and the single-tile tool:
/// it checks the foil through the scan device until it is within its working band. A failed
/// reading ends the wait with its text; a foil still warming up is logged and checked again after
/// the check interval; after the limit the wait gives up with "Heatsink temperature is not
/// stabilized at 40 degrees". Its time and pauses go through the clock.
class HeatfoilWait {
 public:
  enum class End { stable, stopped };

  /// Logs on the channel of its user.
  HeatfoilWait(IVolpiControl& scanDevice, IClock& clock, LibUtils::Log::channel channel,
               HeatfoilWaitSettings settings = {});

  /// Waits; ends with `stopped` when the token's stop is requested or when `stopped` holds (both
  /// asked before every check and after every pause; the stop also cuts a pause short).
  [[nodiscard]] tl::expected<End, std::wstring> run(const LibUtils::StopToken& token = {},
                                                    const std::function<bool()>& stopped = {}) const;

 private:
  IVolpiControl& scanDevice;
  IClock& clock;
  const LibUtils::Log::channel channel;
  const HeatfoilWaitSettings settings;
};

}  // namespace Ondara::LibKelvoController
