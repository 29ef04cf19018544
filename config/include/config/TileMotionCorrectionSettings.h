#pragma once

#include <cstdint>

namespace Ondara::LibKelvoController {

/// Values of the tile-motion correction; held in an optional whose empty state switches it off.
struct TileMotionCorrectionSettings {
  std::uint64_t maxTranslation{12};
  std::uint64_t outliersThreshold{50};
  std::uint64_t outliersAperture{5};
};

}  // namespace Ondara::LibKelvoController
