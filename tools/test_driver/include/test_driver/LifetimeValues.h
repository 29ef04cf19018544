#pragma once

#include <hal/LifetimeTotals.h>

namespace Ondara::TestDriver {

/// Logs the on-time of LEDs 0 to 6, then the travel of motors 0 to 3 (info, one line each).
void logLifetimeValues(const LibKelvoController::LifetimeTotals& totals);

}  // namespace Ondara::TestDriver
