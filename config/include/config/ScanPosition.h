#pragma once

#include <cstdint>

namespace Ondara::LibKelvoController {

/// A position on MCU1's axes 1 to 3 in micrometres; also the type of the tray and holder zero offsets.
struct ScanPosition {
  std::int32_t optics{};
  std::int32_t tray{};
  std::int32_t focus{};
};

}  // namespace Ondara::LibKelvoController
