#pragma once

#include <imageprocessing/Size.h>
#include <imageprocessing/StitchingTypes.h>
#include <imageprocessing/TileGrid.h>

#include <config/StitchingSettings.h>

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// A chamber with a known answer: one picture per light-engine channel (droplets drawn as filled
// circles, each lit in its own subset of the channels, over a faint texture that every channel
// shares), cut into overlapping tiles at known integer positions.

namespace Ondara::ImageProcessing::Testing {

enum class BlankArea {
  none,
  /// The overlap of the horizontal pair of cells (1, 0) and (2, 0); needs three columns or
  /// more and two rows or more.
  interiorBand,
  /// The overlaps of every horizontal pair of the bottom row (windows 1 and 2), but not those
  /// of the vertical pairs above them; needs two rows or more.
  bottomRowBand,
  /// The overlaps of every vertical pair of the right column (windows A and B), but not those
  /// of the horizontal pairs beside them; needs two columns or more.
  rightColumnBand,
  /// The whole of the bottom-right tile (tile 0), out to the chamber's edges.
  cornerTile,
  /// The whole chamber.
  everything,
};

struct SyntheticChamberLayout {
  TileGrid grid{2, 1};
  Size tileSize{1024, 768};
  /// Nominal overlap of neighbours: width along x (horizontal), height along y (vertical).
  Size overlap{100, 80};
  /// Each tile lies up to this many pixels off its nominal position, on both axes.
  int jitter = 8;
  std::vector<std::size_t> channels{0, 1, 2, 3, 4, 5};
  std::size_t referenceChannel = 1;
  /// Every channel but the reference one is cut this far (at most, per axis) off the reference
  /// channel's tile positions: the stage's small motion between the exposures of one tile.
  int channelMotion = 3;
  /// Standard deviation of the noise added to each tile on its own; 0 for none.
  double noise = 0.0;
  /// Which part of the chamber is made flat in every channel, so the windows there hold
  /// nothing to measure.
  BlankArea blank = BlankArea::none;
  std::uint64_t seed = 1;
};

struct SyntheticChamber {
  SyntheticChamberLayout layout;
  /// The whole chamber per channel.
  std::map<std::size_t, cv::Mat> truth;
  /// Top-left pixel of each tile of the reference channel in the chamber picture.
  std::vector<cv::Point> origins;
  /// Offset of each channel's tiles from the reference channel's.
  std::map<std::size_t, cv::Point> motion;
  /// Noise-free tiles share the chamber picture's pixels; noisy ones have their own.
  ChannelTiles tiles;

  /// Positions relative to tile n - 1, as the stitcher gives them.
  TilePositions expectedPositions() const;
};

SyntheticChamber makeSyntheticChamber(const SyntheticChamberLayout& layout);

/// Settings that suit the layout: windows 12 of 40 x 200 with margins 60 x 40, windows AB of
/// 200 x 40 with margins 40 x 60, RANSAC threshold 2, probability 0.99, ratio 0.9.
LibKelvoController::StitchingSettings stitchingSettingsFor(const SyntheticChamberLayout& layout);

/// Compares a stitched channel image with the chamber picture: every pixel inside the region a
/// tile is cut to (half of each overlap given to each neighbour), and every other pixel that
/// is not 0 (corner patches), must hold the chamber's value. The number of pixels that do not,
/// or nothing when the canvas does not have the size the positions call for.
std::optional<std::size_t> differingPixels(const SyntheticChamber& chamber, std::size_t channel,
                                           const cv::Mat& stitched, const TilePositions& positions);

}  // namespace Ondara::ImageProcessing::Testing
