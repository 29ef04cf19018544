#include "single_tile/HeatfoilWait.h"

#include <controller/HeatfoilWait.h>
#include <controller/SteadyClock.h>
#include <libutils/Log.h>

namespace Ondara::Pondrel {

using LibKelvoController::HeatfoilWait;

tl::expected<void, std::wstring> waitForStableHeatfoil(LibKelvoController::IVolpiControl& scanDevice,
                                                       const PondrelSettings& settings) {
  LibKelvoController::SteadyClock clock;
  // Nothing stops the tool's wait: it ends stable, failed or at the limit.
  const auto waited = HeatfoilWait(scanDevice, clock, LibUtils::Log::general, settings.heatfoil).run();
  if (!waited) return tl::make_unexpected(waited.error());
  return {};
}

}  // namespace Ondara::Pondrel
