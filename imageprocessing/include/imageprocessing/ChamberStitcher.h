#pragma once

#include <imageprocessing/BestFitCalibrator.h>
#include <imageprocessing/IChamberStitcher.h>
#include <imageprocessing/Size.h>
#include <imageprocessing/TileComposer.h>

#include <imageprocessing/TaskPool.h>

#include <cstddef>
#include <memory>

namespace Ondara::ImageProcessing {

/// The chamber stitcher: the reference channel's tiles give the positions (best fit or
/// nominal), and every channel is composed from its tiles at those positions. Progress lines go
/// to the impro channel; failures are returned, never logged.
///
/// Best fit never places a tile from a window that showed nothing to match: such a tile takes
/// the nominal offset from a neighbour (a warn line names it), and when more than half of the
/// tile pairs could not be matched the stitch uses the nominal positions (a warn line says so).
class ChamberStitcher : public IChamberStitcher {
 public:
  /// Starts the stitcher's worker threads (see TaskPool), which compose the stitched images.
  ChamberStitcher();
  ChamberStitcher(ChamberStitcher&&) noexcept;
  ChamberStitcher& operator=(ChamberStitcher&&) noexcept;
  ~ChamberStitcher() override;

  /// Replaces, in this order, the reference channel, the calibrator (match detector and RANSAC
  /// settings), the nominal overlap and the corner patch size; a failing step leaves the later
  /// ones as they were.
  [[nodiscard]] tl::expected<void, std::wstring> configure(
      const LibKelvoController::StitchingSettings& settings) override;

  [[nodiscard]] tl::expected<StitchedImages, std::wstring> stitchBestFit(const ChannelTiles& tiles,
                                                                         const TileGrid& grid) const override;
  [[nodiscard]] tl::expected<StitchedImages, std::wstring> stitchNominal(const ChannelTiles& tiles,
                                                                         const TileGrid& grid) const override;

  /// The threads a stitch composes on (the caller's included).
  std::size_t threadCount() const { return pool ? pool->threadCount() : 1; }

 private:
  [[nodiscard]] tl::expected<void, std::wstring> checkLayout(const ChannelTiles& tiles, const TileGrid& grid) const;
  [[nodiscard]] tl::expected<TilePositions, std::wstring> findBestFitPositions(const ChannelTiles& tiles,
                                                                               const TileGrid& grid) const;
  [[nodiscard]] tl::expected<TilePositions, std::wstring> findNominalPositions(const ChannelTiles& tiles,
                                                                               const TileGrid& grid) const;
  [[nodiscard]] tl::expected<StitchedImages, std::wstring> buildStitchedImages(const ChannelTiles& tiles,
                                                                               const TileGrid& grid,
                                                                               const TilePositions& positions) const;

  std::size_t referenceChannel = 0;
  BestFitCalibrator calibrator;
  Size nominalOverlap;
  TileComposer composer;
  /// Held by pointer so the stitcher can move; the pool itself stays where it was started.
  std::unique_ptr<TaskPool> pool;
};

}  // namespace Ondara::ImageProcessing
