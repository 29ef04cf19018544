#pragma once

#include <cstdint>

namespace Ondara::LibKelvoController {

/// Tray positions in micrometres at which the barcodes are read, in the order they are visited.
struct BarcodesPositions {
  std::int32_t chip3{};
  std::int32_t chip2{};
  std::int32_t chip1{};
  std::int32_t holder{};
};

}  // namespace Ondara::LibKelvoController
