#pragma once

#include "config/FanSpeeds.h"
#include "config/SensorTemperatures.h"

namespace Ondara::LibKelvoController {

/// Temperature limits of the four MCU2 sensors and the fan speeds.
struct Mcu2Settings {
  SensorTemperatures maximum{};
  SensorTemperatures minimum{};
  FanSpeeds scanning{};
  FanSpeeds idle{};
};

}  // namespace Ondara::LibKelvoController
