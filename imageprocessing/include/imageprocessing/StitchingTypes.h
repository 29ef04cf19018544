#pragma once

#include <imageprocessing/Image.h>

#include <opencv2/core/types.hpp>

#include <cstddef>
#include <map>

// The maps the chamber stitcher takes and returns, keyed by tile index or by light-engine channel.

namespace Ondara::ImageProcessing {

/// The tiles of one channel by tile index; a complete set holds the tiles 0 to n - 1 of the grid,
/// all of one size.
using TileImages = std::map<std::size_t, Image>;

/// The tiles of a chamber by light-engine channel number (the value of a ChannelVolpiIndex).
using ChannelTiles = std::map<std::size_t, TileImages>;

/// Position of each tile's top-left pixel, by tile index, in a frame whose origin is the top-left
/// pixel of tile n - 1 (cell 0); x grows to the right and y downwards, in pixels.
using TilePositions = std::map<std::size_t, cv::Point>;

/// One stitched image per light-engine channel number.
using StitchedImages = std::map<std::size_t, Image>;

}  // namespace Ondara::ImageProcessing
