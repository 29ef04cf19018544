#pragma once

#include <cstdint>

namespace Ondara::LibKelvoController {

/// One MCU2 status LED (0 to 2) and the value written to its register; the board gives the value
/// its meaning.
struct LedCommand {
  std::int32_t led = 0;
  std::uint8_t value = 0;
};

}  // namespace Ondara::LibKelvoController
