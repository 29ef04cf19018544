#pragma once

#include <array>
#include <cstdint>

namespace Ondara::LibKelvoController {

/// The board's lifetime counters, in the board's units: LED channels 0 to 6, axis indices 0 to 3.
struct LifetimeTotals {
  std::array<std::uint32_t, 7> ledOnTime{};
  std::array<std::uint32_t, 4> axisDistance{};
};

}  // namespace Ondara::LibKelvoController
