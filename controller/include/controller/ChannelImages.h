#pragma once

#include "controller/ChannelIndex.h"

#include <imageprocessing/Image.h>

#include <map>

namespace Ondara::LibKelvoController {

/// The stitched picture of each requested channel of one chamber.
using ChannelImages = std::map<ChannelIndex, ImageProcessing::Image>;

}  // namespace Ondara::LibKelvoController
