#pragma once

#include "hal/ChannelVolpiIndex.h"

#include <cstdint>
#include <vector>

namespace Ondara::LibKelvoController {

/// The captures of one channel, in the order they are taken, each an exposure in ms.
struct ChannelExposures {
  ChannelVolpiIndex channel;
  std::vector<std::int64_t> exposuresMs;
};

/// The capture plan of one tile: channel after channel in the order of `channels`.
struct AcquisitionSequence {
  std::int64_t longestExposureMs = 0;
  std::vector<ChannelExposures> channels;
};

}  // namespace Ondara::LibKelvoController
