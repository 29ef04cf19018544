#pragma once

#include <cstdint>

namespace Ondara::LibKelvoController {

/// The inclinometer's raw readings in microradians at zero tilt.
struct SensorAngleZero {
  std::int32_t roll{};
  std::int32_t pitch{};
};

}  // namespace Ondara::LibKelvoController
