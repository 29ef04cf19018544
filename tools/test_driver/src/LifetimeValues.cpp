/*
 * Logs one info line for each LED's total on time and one for each motor's total travel distance,
 * each numbered by its zero-based index in the totals.
 */
#include "test_driver/LifetimeValues.h"

#include <libutils/Log.h>

#include <string>

namespace Ondara::TestDriver {

namespace Log = LibUtils::Log;

void logLifetimeValues(const LibKelvoController::LifetimeTotals& totals) {
  for (std::size_t led = 0; led < totals.ledOnTime.size(); ++led) {
    Log::log(L"total led " + std::to_wstring(led) + L" time: " + std::to_wstring(totals.ledOnTime[led]), Log::info,
             Log::general);
  }
  for (std::size_t motor = 0; motor < totals.axisDistance.size(); ++motor) {
    Log::log(
        L"total travel distance motor " + std::to_wstring(motor) + L": " + std::to_wstring(totals.axisDistance[motor]),
        Log::info, Log::general);
  }
}

}  // namespace Ondara::TestDriver
