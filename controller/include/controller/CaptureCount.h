#pragma once

#include <hal/AcquisitionSequence.h>

#include <cstddef>

namespace Ondara::LibKelvoController {

/// The most captures the scan device takes for one tile.
inline constexpr std::size_t maximumCapturesPerTile = 60;

/// How many pictures a capture plan takes: its exposures summed over all channels.
std::size_t captureCount(const AcquisitionSequence& sequence);

}  // namespace Ondara::LibKelvoController
