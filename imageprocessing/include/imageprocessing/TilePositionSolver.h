#pragma once

#include <imageprocessing/IMatchDetector.h>
#include <imageprocessing/Image.h>
#include <imageprocessing/RansacSettings.h>
#include <imageprocessing/StitchingTypes.h>
#include <imageprocessing/TaskPool.h>
#include <imageprocessing/TileGrid.h>

#include <opencv2/core/types.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

// The steps of the tile-position solver: every neighbouring pair of tiles is measured twice, and
// RANSAC over random spanning sets of measurements picks the set of measurements that agree with
// each other, from which a least-squares fit gives the tile positions. Tile n - 1 (the top-left
// one) is fixed at (0, 0).

namespace Ondara::ImageProcessing {

/// One measurement between two neighbouring tiles: the position of the reference tile minus the
/// position of the search tile (its left or upper neighbour), in pixels.
struct RelativePosition {
  std::size_t searchIndex = 0;
  std::size_t referenceIndex = 0;
  cv::Point offset;
};

/// The measurements by search tile index, each tile's in the order of measuring.
using RelativePositions = std::map<std::size_t, std::vector<RelativePosition>>;

/// A (x, then y) b: with m measurements, 2m rows; with n tiles, 2(n - 1) columns, column t holding
/// the x of tile t and column n - 1 + t its y. Single-channel 32-bit float.
struct LinearSystem {
  Image a;
  Image b;
};

struct RansacHypothesis {
  std::vector<RelativePosition> inliers;
  double residualSum = 0.0;
  double inlierRatio = 0.0;
};

struct RansacResult {
  double residualSum = 0.0;
  double inlierRatio = 0.0;
  /// One position per tile index 0 to n - 1.
  std::vector<cv::Point> positions;
};

/// The generator of the RANSAC samples. Each calibration seeds its own with ransacSeed, so a
/// chamber always stitches the same way, on every platform.
using RansacGenerator = std::mt19937;
constexpr RansacGenerator::result_type ransacSeed = 20170601U;

/// The most RANSAC iterations run, whatever the settings ask for.
constexpr std::uint64_t maxRansacIterations = 10000;

/// Matches every horizontal pair (windows 1, 2), then every vertical pair (windows A, B) of the
/// grid. The first failing match, or a tile missing from tiles, is the error.
[[nodiscard]] tl::expected<RelativePositions, std::wstring> computeRelativePositions(const IMatchDetector& detector,
                                                                                     const TileImages& tiles,
                                                                                     const TileGrid& grid);
/// The same, the pairs matched on the threads of the pool (the detector is only read); the
/// measurements, their log lines and the error are those of matching one pair after the other.
[[nodiscard]] tl::expected<RelativePositions, std::wstring> computeRelativePositions(const IMatchDetector& detector,
                                                                                     const TileImages& tiles,
                                                                                     const TileGrid& grid,
                                                                                     TaskPool& pool);

/// log10(1 - p) / log10(1 - r^n) rounded, p the inlier probability, r the inlier ratio; may be
/// below 1, infinite or NaN for extreme settings.
double estimatedRansacIterations(const RansacSettings& settings, std::size_t tileCount);

/// The number of iterations runRansac runs: the estimate bounded to [1, maxRansacIterations].
std::uint64_t ransacIterationCount(const RansacSettings& settings, std::size_t tileCount);

/// Positions of the tileCount tiles. A single tile lies at (0, 0); an empty grid, or
/// measurements that do not link every tile, are errors. Contract: every measurement's tiles
/// are below tileCount.
[[nodiscard]] tl::expected<RansacResult, std::wstring> runRansac(const RansacSettings& settings,
                                                                 const RelativePositions& relativePositions,
                                                                 std::size_t tileCount, RansacGenerator& generator);

/// Every measurement: entries in ascending search index, each entry's in order.
std::vector<RelativePosition> flattenRelativePositions(const RelativePositions& relativePositions);

/// The neighbouring pairs of the grid (horizontal ones, then vertical ones) that have no
/// measurement: both their windows showed too little to match.
std::vector<TilePair> unmatchedPairs(const RelativePositions& relativePositions, const TileGrid& grid);

/// Links every group of tiles that no measurement connects with the rest by one measurement of
/// the nominal offset (pitch) to a neighbour in another group, smallest group first; a tile
/// without any usable match is such a group on its own. Prefers the neighbours a tile is
/// measured against (right, below), then left and above. Logs a warn line for each link added.
/// Returns the number of links added.
std::size_t addNominalLinks(RelativePositions& relativePositions, const TileGrid& grid, const cv::Size& pitch);

/// One tile of a spanning sample and the measurements that may place it: those linking it to a
/// tile placed before it.
struct SpanningEntry {
  std::size_t tile = 0;
  std::vector<RelativePosition> links;
};

/// The order in which random samples place the tiles, starting from tile 0: in ascending index
/// as long as each tile is measured against a tile already placed (always so when every pair
/// was measured), further passes placing the tiles that are linked only through a tile placed
/// later (a bottom-row tile whose right neighbour could not be matched is placed through the
/// tile above it). Nothing when the measurements do not link every tile.
std::optional<std::vector<SpanningEntry>> planSpanningSamples(const RelativePositions& relativePositions,
                                                              std::size_t tileCount);

/// One measurement per entry of the plan, in its order: element (k mod entry size), k the
/// generator's next draw. Together they link every tile to tile 0 along a tree.
std::vector<RelativePosition> sampleRelativePositions(const std::vector<SpanningEntry>& plan,
                                                      RansacGenerator& generator);

/// The equations "position of reference - position of search = offset" of the measurements.
/// Contract: every index is at most fixedIndex and no measurement links a tile to itself.
LinearSystem buildLinearSystem(std::size_t fixedIndex, const std::vector<RelativePosition>& measurements);

/// Least-squares solution (normal equations, LU, double precision) as a column of 64-bit floats;
/// values within 1e-6 of an integer are made that integer. A singular system is an error.
[[nodiscard]] tl::expected<Image, std::wstring> solveLinearSystem(const LinearSystem& system);

/// Residuals of every measurement against the solution (a column as solveLinearSystem gives):
/// inliers are those within the threshold on both axes; the residual sum covers all of them.
RansacHypothesis scoreSolution(const RansacSettings& settings, const Image& solution,
                               const std::vector<RelativePosition>& measurements);

/// The solution's values truncated toward zero; tile n - 1 at (0, 0).
std::vector<cv::Point> toTilePositions(const Image& solution, std::size_t tileCount);

}  // namespace Ondara::ImageProcessing
