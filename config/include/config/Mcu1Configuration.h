#pragma once

#include "config/BoardSettings.h"
#include "config/ScanSettings.h"

namespace Ondara::LibKelvoController {

/// The part of the instrument settings for MCU1 and the scan device.
struct Mcu1Configuration {
  BoardSettings board{};
  ScanSettings scan{};
};

}  // namespace Ondara::LibKelvoController
