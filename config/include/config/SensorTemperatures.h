#pragma once

#include <array>
#include <cstddef>

namespace Ondara::LibKelvoController {

inline constexpr std::size_t mcu2TemperatureSensorCount = 4;

/// One limit in degrees Celsius per MCU2 temperature sensor; index = sensor number.
using SensorTemperatures = std::array<float, mcu2TemperatureSensorCount>;

}  // namespace Ondara::LibKelvoController
