#pragma once

#include <imageprocessing/BestFitCalibrator.h>
#include <imageprocessing/IChamberStitcher.h>
#include <imageprocessing/Size.h>
#include <imageprocessing/TileComposer.h>

#include <cstddef>

namespace Ondara::ImageProcessing {

/// The chamber stitcher: the reference channel's tiles give the positions (best fit or
/// nominal), and every channel is composed from its tiles at those positions. Progress lines go
/// to the impro channel; failures are returned, never logged.
class ChamberStitcher : public IChamberStitcher {
public:
    /// Replaces, in this order, the reference channel, the calibrator (match detector and RANSAC
    /// settings), the nominal overlap and the corner patch size; a failing step leaves the later
    /// ones as they were.
    tl::expected<void, std::wstring> configure(const LibKelvoController::StitchingSettings& settings) override;

    tl::expected<StitchedImages, std::wstring> stitchBestFit(const ChannelTiles& tiles,
                                                             const TileGrid& grid) const override;
    tl::expected<StitchedImages, std::wstring> stitchNominal(const ChannelTiles& tiles,
                                                             const TileGrid& grid) const override;

private:
    tl::expected<void, std::wstring> checkLayout(const ChannelTiles& tiles, const TileGrid& grid) const;
    tl::expected<TilePositions, std::wstring> findBestFitPositions(const ChannelTiles& tiles,
                                                                   const TileGrid& grid) const;
    tl::expected<TilePositions, std::wstring> findNominalPositions(const ChannelTiles& tiles,
                                                                   const TileGrid& grid) const;
    tl::expected<StitchedImages, std::wstring> buildStitchedImages(const ChannelTiles& tiles,
                                                                   const TileGrid& grid,
                                                                   const TilePositions& positions) const;

    std::size_t referenceChannel = 0;
    BestFitCalibrator calibrator;
    Size nominalOverlap;
    TileComposer composer;
};

}  // namespace Ondara::ImageProcessing
