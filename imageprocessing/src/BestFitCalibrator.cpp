/*
 * Finds tile positions for one channel's tiles. It matches every neighbouring pair with the
 * configured detector. Unless more than half of the pairs could not be matched, it links tiles
 * left without measurements by nominal offsets and lets RANSAC fit the positions. With too few
 * matches, it returns the grid laid out at the detector's nominal pitch and flags the fallback.
 * configure must succeed first; until then calibrate returns an error.
 */
#include <imageprocessing/BestFitCalibrator.h>

#include <imageprocessing/TilePositionSolver.h>

namespace Ondara::ImageProcessing {

tl::expected<void, std::wstring> BestFitCalibrator::configure(std::unique_ptr<IMatchDetector> detector,
                                                              const RansacSettings& ransac) {
  if (!detector) {
    return tl::make_unexpected(std::wstring(L"Unable to configure BestFitCalibrator."));
  }
  this->detector = std::move(detector);
  this->ransac = ransac;
  return {};
}

tl::expected<CalibrationResult, std::wstring> BestFitCalibrator::calibrate(const TileImages& tiles,
                                                                           const TileGrid& grid) const {
  // A pool with no workers runs every matching part on this thread, so both overloads share one
  // path.
  TaskPool callerOnly(0);
  return calibrate(tiles, grid, callerOnly);
}

tl::expected<CalibrationResult, std::wstring> BestFitCalibrator::calibrate(const TileImages& tiles,
                                                                           const TileGrid& grid, TaskPool& pool) const {
  if (!detector) {
    return tl::make_unexpected(std::wstring(L"Unable to calibrate: BestFitCalibrator is not configured."));
  }
  auto measured = computeRelativePositions(*detector, tiles, grid, pool);
  if (!measured) {
    return tl::make_unexpected(measured.error());
  }
  CalibrationResult result;
  // Example: a 3x2 grid has 4 horizontal and 3 vertical pairs, 7 in all, so the fallback below
  // starts at 4 unmatched pairs (2 x 4 = 8 > 7).
  result.pairCount = grid.horizontalPairs().size() + grid.verticalPairs().size();
  result.unmatchedPairCount = unmatchedPairs(*measured, grid).size();
  const cv::Size pitch = detector->nominalPitch();
  if (2 * result.unmatchedPairCount > result.pairCount) {
    // Too little of the chamber shows structure for the matches to be trusted.
    result.nominalFallback = true;
    for (std::size_t t = 0; t < grid.tileCount(); ++t) {
      const TileCell cell = grid.cellOf(t);
      result.positions[t] =
          cv::Point(static_cast<int>(cell.column) * pitch.width, static_cast<int>(cell.row) * pitch.height);
    }
    return result;
  }
  addNominalLinks(*measured, grid, pitch);
  // A generator of its own, seeded the same way every time: the samples, and so the positions,
  // depend on the tiles alone.
  RansacGenerator generator(ransacSeed);
  // Fails when the measurements, even with the nominal links added, do not join every tile.
  const auto solved = runRansac(ransac, *measured, grid.tileCount(), generator);
  if (!solved) {
    return tl::make_unexpected(solved.error());
  }
  result.residualSum = solved->residualSum;
  result.inlierRatio = solved->inlierRatio;
  for (std::size_t t = 0; t < solved->positions.size(); ++t) {
    result.positions[t] = solved->positions[t];
  }
  return result;
}

}  // namespace Ondara::ImageProcessing
