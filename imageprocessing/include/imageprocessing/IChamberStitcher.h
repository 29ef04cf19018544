#pragma once

#include <imageprocessing/StitchingTypes.h>
#include <imageprocessing/TileGrid.h>

#include <config/StitchingSettings.h>

#include <tl/expected.hpp>

#include <string>

namespace Ondara::ImageProcessing {

/// Turns the tiles of one chamber scan into one image per light-engine channel. Configuring and
/// stitching never run at the same time.
class IChamberStitcher {
 public:
  virtual ~IChamberStitcher() = default;

  [[nodiscard]] virtual tl::expected<void, std::wstring> configure(
      const LibKelvoController::StitchingSettings& settings) = 0;

  /// Positions from matching the neighbouring tiles of the reference channel; needs a
  /// successful configure.
  [[nodiscard]] virtual tl::expected<StitchedImages, std::wstring> stitchBestFit(const ChannelTiles& tiles,
                                                                                 const TileGrid& grid) const = 0;

  /// Positions from the grid, the tile size and the configured overlaps alone.
  [[nodiscard]] virtual tl::expected<StitchedImages, std::wstring> stitchNominal(const ChannelTiles& tiles,
                                                                                 const TileGrid& grid) const = 0;
};

}  // namespace Ondara::ImageProcessing
