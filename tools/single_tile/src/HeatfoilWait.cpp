#include "single_tile/HeatfoilWait.h"

#include <libutils/Log.h>

#include <chrono>
#include <thread>

namespace Ondara::Pondrel {

namespace Log = LibUtils::Log;
using LibKelvoController::HeatfoilCheckError;

tl::expected<void, std::wstring> waitForStableHeatfoil(LibKelvoController::IVolpiControl& scanDevice,
                                                       const PondrelSettings& settings) {
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < settings.heatfoilWaitLimit) {
    const auto checked = scanDevice.checkHeatfoilTemperature();
    if (checked) return {};
    if (checked.error().kind == HeatfoilCheckError::failure) return tl::make_unexpected(checked.error().message);
    Log::log(L"Waiting for the heatfoil to stabilize: " + checked.error().message, Log::warn, Log::general);
    std::this_thread::sleep_for(settings.heatfoilCheckInterval);
  }
  return tl::make_unexpected(std::wstring(L"Heatsink temperature is not stabilized at 40 degrees"));
}

}  // namespace Ondara::Pondrel
