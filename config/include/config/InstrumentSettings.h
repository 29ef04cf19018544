#pragma once

#include "config/Mcu1Configuration.h"
#include "config/Mcu2Settings.h"

namespace Ondara::LibKelvoController {

/// "Config.xml" merged with "Calib.xml".
struct InstrumentSettings {
  Mcu1Configuration mcu1{};
  Mcu2Settings mcu2{};
};

}  // namespace Ondara::LibKelvoController
