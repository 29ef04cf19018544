#pragma once

#include <config/ChannelVolpiIndex.h>
#include <imageprocessing/Image.h>

#include <utility>
#include <vector>

namespace Ondara::LibKelvoController {

/// The pictures of one tile: one entry per channel of the tile's capture plan, in the plan's order,
/// each with that channel's pictures in capture order (several when an exposure was split).
using ImageStack = std::vector<std::pair<ChannelVolpiIndex, std::vector<ImageProcessing::Image>>>;

}  // namespace Ondara::LibKelvoController
