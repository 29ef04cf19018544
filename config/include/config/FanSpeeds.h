#pragma once

#include <cstdint>

namespace Ondara::LibKelvoController {

/// Speeds in percent of MCU2's fan 0 and fan 1.
struct FanSpeeds {
  std::uint8_t fan0{};
  std::uint8_t fan1{};
};

}  // namespace Ondara::LibKelvoController
