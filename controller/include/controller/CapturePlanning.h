#pragma once

#include "controller/ChannelIndex.h"

#include <hal/AcquisitionSequence.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace Ondara::LibKelvoController {

/// The longest and the shortest single capture of a plan, in milliseconds.
inline constexpr std::int64_t longestCaptureMs = 1000;
inline constexpr std::int64_t shortestCaptureMs = 5;

/// Each requested channel's captures, in ascending client channel order, keyed by light-engine
/// channel: an exposure above the longest capture is split into equal captures (rounded down, so
/// they may add up to a little less). Empty when a split capture would be shorter than the
/// shortest, or a client channel has no light-engine channel.
std::optional<std::vector<ChannelExposures>> splitExposures(const std::map<ChannelIndex, std::int64_t>& exposures,
                                                            std::int64_t longest, std::int64_t shortest);

/// The capture plan of one tile: the split captures ordered by light-engine channel, ascending, or
/// descending when reversed. An exposure map that gives no plan gives an empty sequence.
AcquisitionSequence buildAcquisitionSequence(const std::map<ChannelIndex, std::int64_t>& exposures, bool reversed);

}  // namespace Ondara::LibKelvoController
