/*
 * Polls the scan device's heatfoil check until it reports stable, a stop is seen, a failure other
 * than "not stable" comes back, or `settings.limit` has elapsed since the start, sleeping
 * `checkInterval` between checks and logging each "not stable" reason as a warning.
 */
#include "controller/HeatfoilWait.h"

namespace Ondara::LibKelvoController {

namespace Log = LibUtils::Log;

HeatfoilWait::HeatfoilWait(IVolpiControl& scanDevice, IClock& clock, Log::channel channel,
                           HeatfoilWaitSettings settings)
    : scanDevice(scanDevice), clock(clock), channel(channel), settings(settings) {}

tl::expected<HeatfoilWait::End, std::wstring> HeatfoilWait::run(const LibUtils::StopToken& token,
                                                                const std::function<bool()>& stopped) const {
  const IClock::TimePoint start = clock.now();
  // An empty `stopped` function is skipped, so only the token counts.
  const auto isStopped = [&] { return token.stopRequested() || (stopped && stopped()); };
  // The elapsed time is tested before the first check and after every pause.
  while (clock.now() - start < settings.limit) {
    if (isStopped()) return End::stopped;
    const auto check = scanDevice.checkHeatfoilTemperature();
    if (check) return End::stable;
    // Any other kind of failure ends the wait at once with its message.
    if (check.error().kind != HeatfoilCheckError::notStable) return tl::make_unexpected(check.error().message);
    Log::log(L"Waiting for the heatfoil to stabilize: " + check.error().message, Log::warn, channel);
    // A false return from `sleepFor` ends the wait as stopped, the same as a stop request.
    if (!clock.sleepFor(settings.checkInterval, token) || isStopped()) return End::stopped;
  }
  // The limit has elapsed; this message is fixed and does not reflect the settings.
  return tl::make_unexpected(std::wstring(L"Heatsink temperature is not stabilized at 40 degrees"));
}

}  // namespace Ondara::LibKelvoController
