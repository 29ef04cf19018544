#pragma once

namespace Ondara::LibKelvoController {

/// Brightness (Lux) and current (A) per light-engine channel 0 to 5, and the light-engine
/// temperature (degrees Celsius) taken before the measurement.
struct LedMeasurements {
  float lux[6] = {};
  float currentA[6] = {};
  float temperatureC = 0.0F;
};

}  // namespace Ondara::LibKelvoController
