#pragma once

namespace Ondara::LibKelvoController {

/// The instrument's tilt in radians.
struct InclinometerData {
  double roll = 0.0;
  double pitch = 0.0;
};

}  // namespace Ondara::LibKelvoController
