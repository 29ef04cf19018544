/*
 * Stitches a chamber's channels into one image each. The layout is checked, and tile positions are
 * found once on the reference channel, either by best-fit calibration or from the nominal overlap.
 * Every channel is then composed with those same positions. configure builds the match detector,
 * the RANSAC settings, the calibrator and the corner patch size from one set of stitching
 * settings, and must succeed before stitching. The stitcher owns a task pool that calibration and
 * composing share; without it, both run on the calling thread.
 */
#include <imageprocessing/ChamberStitcher.h>

#include <imageprocessing/MatchDetector.h>
#include <imageprocessing/RansacSettings.h>

#include <libutils/ChannelLogger.h>
#include <libutils/Text.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

namespace Ondara::ImageProcessing {

namespace {

// Every log line of this file goes through this logger, on the impro channel.
constexpr LibUtils::Log::ChannelLogger logger{&LibUtils::Log::log, LibUtils::Log::impro};

// The grid as columns x rows, for example 3x2 for 3 columns and 2 rows; used only in error texts.
std::wstring gridText(const TileGrid& grid) {
  return std::to_wstring(grid.columns) + L"x" + std::to_wstring(grid.rows);
}

/// The first tile index of 0 to n - 1 that the channel lacks, if any.
std::optional<std::size_t> firstMissingTile(const TileImages& tiles, std::size_t tileCount) {
  for (std::size_t t = 0; t < tileCount; ++t) {
    if (tiles.count(t) == 0) {
      return t;
    }
  }
  return std::nullopt;
}

}  // namespace

// One worker fewer than the cores, so together with the calling thread every core takes part in
// matching and composing.
ChamberStitcher::ChamberStitcher() : pool(std::make_unique<TaskPool>(TaskPool::defaultWorkerCount())) {}

// Moving transfers ownership of the pool, leaving the source's pointer null.
ChamberStitcher::ChamberStitcher(ChamberStitcher&&) noexcept = default;
ChamberStitcher& ChamberStitcher::operator=(ChamberStitcher&&) noexcept = default;
ChamberStitcher::~ChamberStitcher() = default;

// Steps run in order and stop at the first failure, keeping what earlier steps set. The reference
// channel is stored first, and the detector and RANSAC settings are only checked. The nominal
// overlap and patch size change only after the calibrator has accepted its settings.
tl::expected<void, std::wstring> ChamberStitcher::configure(const LibKelvoController::StitchingSettings& settings) {
  referenceChannel = settings.referenceChannel;

  const auto detector = MatchDetector::create(Size{settings.tileWidth, settings.tileHeight},
                                              Size{settings.overlapHorizontal, settings.overlapVertical},
                                              Size{settings.refWindowWidthAB, settings.refWindowHeightAB},
                                              Size{settings.searchWidthAB, settings.searchHeightAB},
                                              Size{settings.refWindowWidth12, settings.refWindowHeight12},
                                              Size{settings.searchWidth12, settings.searchHeight12});
  if (!detector) {
    return tl::make_unexpected(detector.error());
  }
  RansacSettings ransac;
  if (auto configured = ransac.configure(static_cast<double>(settings.ransacThreshold),
                                         settings.ransacDesiredInlierProbability, settings.ransacEstimatedInlierRatio);
      !configured) {
    return tl::make_unexpected(configured.error());
  }
  // The calibrator takes ownership of its own copy of the detector.
  if (auto configured = calibrator.configure(std::make_unique<MatchDetector>(*detector), ransac); !configured) {
    return tl::make_unexpected(configured.error());
  }
  nominalOverlap = Size{settings.overlapHorizontal, settings.overlapVertical};
  // The corner patch spans the larger search window on each axis. For example, search widths 200
  // (windows 1, 2) and 150 (A, B) give 200. A zero width or height makes configure fail here.
  return composer.configure(Size{std::max(settings.searchWidth12, settings.searchWidthAB),
                                 std::max(settings.searchHeight12, settings.searchHeightAB)});
}

// Positions come from the reference channel alone; findBestFitPositions may still fall back to
// nominal positions.
tl::expected<StitchedImages, std::wstring> ChamberStitcher::stitchBestFit(const ChannelTiles& tiles,
                                                                          const TileGrid& grid) const {
  if (auto layout = checkLayout(tiles, grid); !layout) {
    return tl::make_unexpected(layout.error());
  }
  const auto positions = findBestFitPositions(tiles, grid);
  if (!positions) {
    return tl::make_unexpected(positions.error());
  }
  return buildStitchedImages(tiles, grid, *positions);
}

tl::expected<StitchedImages, std::wstring> ChamberStitcher::stitchNominal(const ChannelTiles& tiles,
                                                                          const TileGrid& grid) const {
  if (auto layout = checkLayout(tiles, grid); !layout) {
    return tl::make_unexpected(layout.error());
  }
  const auto positions = findNominalPositions(tiles, grid);
  if (!positions) {
    return tl::make_unexpected(positions.error());
  }
  return buildStitchedImages(tiles, grid, *positions);
}

// Every channel must hold exactly the tiles 0 to n - 1. An empty channel map passes here and fails
// later because the reference channel is missing.
tl::expected<void, std::wstring> ChamberStitcher::checkLayout(const ChannelTiles& tiles, const TileGrid& grid) const {
  if (grid.tileCount() == 0) {
    return tl::make_unexpected(L"Invalid layout, empty tile grid '" + gridText(grid) + L"'");
  }
  for (const auto& [channel, channelTiles] : tiles) {
    if (channelTiles.size() != grid.tileCount()) {
      return tl::make_unexpected(L"Invalid layout, received '" + std::to_wstring(channelTiles.size()) +
                                 L"' tiles, expected '" + gridText(grid) + L"' on channel '" +
                                 std::to_wstring(channel) + L"'");
    }
    // As many tiles as cells, but numbered otherwise than 0 to n - 1.
    if (const auto missing = firstMissingTile(channelTiles, grid.tileCount())) {
      return tl::make_unexpected(L"Invalid layout, missing tile '" + std::to_wstring(*missing) + L"' on channel '" +
                                 std::to_wstring(channel) + L"'");
    }
  }
  return {};
}

tl::expected<TilePositions, std::wstring> ChamberStitcher::findBestFitPositions(const ChannelTiles& tiles,
                                                                                const TileGrid& grid) const {
  logger(L"Finding tile positions...", LibUtils::Log::debug);
  const auto reference = tiles.find(referenceChannel);
  if (reference == tiles.end()) {
    return tl::make_unexpected(std::wstring(L"Unable to perform bestfit stitching: cannot find reference channel."));
  }
  // Calibration sees only the reference channel's tiles.
  const auto calibration =
      pool ? calibrator.calibrate(reference->second, grid, *pool) : calibrator.calibrate(reference->second, grid);
  if (!calibration) {
    return tl::make_unexpected(calibration.error());
  }
  TilePositions positions = calibration->positions;
  // The calibrator's fallback positions are replaced by those findNominalPositions derives from
  // the reference tile size and the configured overlap.
  if (calibration->nominalFallback) {
    logger(L"Only " + std::to_wstring(calibration->pairCount - calibration->unmatchedPairCount) + L" of " +
               std::to_wstring(calibration->pairCount) +
               L" tile pairs could be matched: using the nominal tile positions",
           LibUtils::Log::warn);
    auto nominal = findNominalPositions(tiles, grid);
    if (!nominal) {
      return tl::make_unexpected(nominal.error());
    }
    positions = std::move(*nominal);
  } else {
    logger(L"System solved. Inlier ratio=" + LibUtils::fixedText(calibration->inlierRatio), LibUtils::Log::debug);
  }
  // positions holds one entry per tile, so count is n and count - 1 - t is the cell holding tile
  // t.
  const std::size_t count = positions.size();
  for (const auto& [t, position] : positions) {
    const TileCell cell = grid.cellOf(t);
    // The number after "tile index=" is the cell.
    logger(L"tile index=" + std::to_wstring(count - 1 - t) + L" (col=" + std::to_wstring(cell.column) + L", row=" +
               std::to_wstring(cell.row) + L"), x=" + std::to_wstring(position.x) + L", y=" +
               std::to_wstring(position.y),
           LibUtils::Log::trace);
  }
  logger(L"Tile positions found", LibUtils::Log::debug);
  return positions;
}

tl::expected<TilePositions, std::wstring> ChamberStitcher::findNominalPositions(const ChannelTiles& tiles,
                                                                                const TileGrid& grid) const {
  const auto reference = tiles.find(referenceChannel);
  if (reference == tiles.end()) {
    return tl::make_unexpected(std::wstring(L"Unable to perform nominal stitching: missing reference channel."));
  }
  // Tile 0 gives the size used for every tile; checkLayout has made sure it exists, and at would
  // throw otherwise.
  const Image& first = reference->second.at(0);
  // Example: width 2048 and overlap 200 give pitchX 1848; in a 3-column grid the rightmost
  // position is 2 x 1848 = 3696.
  const auto pitchX = static_cast<std::int64_t>(first.width()) - static_cast<std::int64_t>(nominalOverlap.width);
  const auto pitchY = static_cast<std::int64_t>(first.height()) - static_cast<std::int64_t>(nominalOverlap.height);
  constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();
  // Tiles narrower than their overlap would step backwards; the positions must also fit 32 bits.
  if (pitchX < 0 || pitchY < 0 ||
      (grid.columns > 1 && pitchX > int32Max / static_cast<std::int64_t>(grid.columns - 1)) ||
      (grid.rows > 1 && pitchY > int32Max / static_cast<std::int64_t>(grid.rows - 1))) {
    return tl::make_unexpected(std::wstring(L"Unable to perform nominal stitching: tiles do not fit their overlap."));
  }
  TilePositions positions;
  for (std::size_t t = 0; t < grid.tileCount(); ++t) {
    // Each tile sits at its cell's column and row times the pitch, so tile n - 1 in cell 0 lands
    // on (0, 0).
    positions[t] = cv::Point(static_cast<int>(static_cast<std::int64_t>(grid.columnOf(t)) * pitchX),
                             static_cast<int>(static_cast<std::int64_t>(grid.rowOf(t)) * pitchY));
  }
  return positions;
}

// All channels are composed with the same positions, one after the other. The first failing
// channel ends the build with its error and returns no images.
tl::expected<StitchedImages, std::wstring> ChamberStitcher::buildStitchedImages(const ChannelTiles& tiles,
                                                                                const TileGrid& grid,
                                                                                const TilePositions& positions) const {
  logger(L"Building stitched images...", LibUtils::Log::debug);
  StitchedImages images;
  for (const auto& [channel, channelTiles] : tiles) {
    // A moved-from stitcher has no pool left; it composes on the calling thread.
    auto composed =
        pool ? composer.compose(channelTiles, grid, positions, *pool) : composer.compose(channelTiles, grid, positions);
    if (!composed) {
      return tl::make_unexpected(composed.error());
    }
    images.emplace(channel, std::move(*composed));
  }
  if (images.size() != tiles.size()) {
    return tl::make_unexpected(std::wstring(L"Invalid number of channel in nominal stitcher output."));
  }
  logger(L"Stitched images built", LibUtils::Log::debug);
  return images;
}

}  // namespace Ondara::ImageProcessing
