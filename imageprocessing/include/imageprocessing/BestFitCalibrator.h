#pragma once

#include <imageprocessing/IMatchDetector.h>
#include <imageprocessing/RansacSettings.h>
#include <imageprocessing/StitchingTypes.h>
#include <imageprocessing/TaskPool.h>
#include <imageprocessing/TileGrid.h>

#include <tl/expected.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace Ondara::ImageProcessing {

struct CalibrationResult {
  double residualSum = 0.0;
  double inlierRatio = 0.0;
  TilePositions positions;
  /// The neighbouring pairs of the grid, and how many of them showed too little to match.
  std::size_t pairCount = 0;
  std::size_t unmatchedPairCount = 0;
  /// More than half of the pairs could not be matched: the positions are the nominal ones
  /// (one pitch apart), not solved.
  bool nominalFallback = false;
};

/// Finds where the tiles of a chamber lie from the pictures of one channel: matches every pair of
/// neighbours and solves the positions with RANSAC (see TilePositionSolver.h).
class BestFitCalibrator {
 public:
  /// Takes over the detector (freeing the one held before) and copies the settings; an empty
  /// detector is refused and changes nothing.
  [[nodiscard]] tl::expected<void, std::wstring> configure(std::unique_ptr<IMatchDetector> detector,
                                                           const RansacSettings& ransac);

  /// Positions of the tiles 0 to n - 1 of the grid. Every calibration draws its samples from a
  /// generator seeded with the same value, so equal tiles always give equal positions. A grid of
  /// one tile places it at (0, 0).
  ///
  /// No tile is placed from a pair that could not be matched: a tile (or group of tiles) that
  /// no match links to the rest takes the nominal offset from a neighbour, with a warn line;
  /// when more than half of the pairs could not be matched the result is the nominal layout,
  /// marked as such.
  [[nodiscard]] tl::expected<CalibrationResult, std::wstring> calibrate(const TileImages& tiles,
                                                                        const TileGrid& grid) const;
  /// The same, the tile pairs matched on the threads of the pool.
  [[nodiscard]] tl::expected<CalibrationResult, std::wstring> calibrate(const TileImages& tiles, const TileGrid& grid,
                                                                        TaskPool& pool) const;

 private:
  std::unique_ptr<IMatchDetector> detector;
  RansacSettings ransac;
};

}  // namespace Ondara::ImageProcessing
