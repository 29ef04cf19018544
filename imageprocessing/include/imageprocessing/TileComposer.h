#pragma once

#include <imageprocessing/Image.h>
#include <imageprocessing/Size.h>
#include <imageprocessing/StitchingTypes.h>
#include <imageprocessing/TaskPool.h>
#include <imageprocessing/TileGrid.h>

#include <opencv2/core/types.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Ondara::ImageProcessing {

/// Where one tile goes: the part of the tile that is placed and the canvas position of its
/// top-left pixel.
struct TilePlacement {
  std::int64_t x = 0;
  std::int64_t y = 0;
  cv::Rect region;
};

/// One rectangle of a tile copied onto the canvas with its top-left pixel at target.
struct PixelCopy {
  const cv::Mat* source = nullptr;
  cv::Rect sourceRect;
  cv::Point target;
};

/// Canvas position of the frame's origin (the top-left pixel of tile n - 1).
struct CanvasOffset {
  std::size_t x = 0;
  std::size_t y = 0;
};

/// Builds the image of one channel from its tiles and their positions, copying pixels only.
/// Neighbours split their overlap in the middle; where four tiles meet, a corner patch from the
/// lower right tile fills the seams before its neighbours are copied over it.
class TileComposer {
 public:
  /// Stores the corner patch size; a width or height of 0 is refused and changes nothing.
  [[nodiscard]] tl::expected<void, std::wstring> configure(const Size& patchSize);

  /// The canvas covers every tile; pixels no tile covers are 0. Tiles with a higher index
  /// (further left or up) are copied later and win where cuts leave a shared column or row.
  /// Runs on the calling thread.
  [[nodiscard]] tl::expected<Image, std::wstring> compose(const TileImages& tiles, const TileGrid& grid,
                                                          const TilePositions& positions) const;
  /// The same, the canvas filled band by band on the threads of the pool: composing is
  /// copying, and a new image is written fastest with every core.
  [[nodiscard]] tl::expected<Image, std::wstring> compose(const TileImages& tiles, const TileGrid& grid,
                                                          const TilePositions& positions, TaskPool& pool) const;

 private:
  /// The copies that build the canvas, in order: for each tile in ascending index its corner
  /// patch (if any), then its region. Every failure is found here, before any pixel is written.
  [[nodiscard]] tl::expected<std::vector<PixelCopy>, std::wstring> planCopies(const TileImages& tiles,
                                                                              const TileGrid& grid,
                                                                              const TilePositions& positions,
                                                                              const Size& canvasSize,
                                                                              const CanvasOffset& offset) const;

  Size patchSize;
};

/// Where tile t goes: each side facing a neighbour loses half of the overlap with that
/// neighbour. Cuts that leave nothing of the tile (neighbours placed across it) are an error.
/// Contract: positions hold the tile and its neighbours.
[[nodiscard]] tl::expected<TilePlacement, std::wstring> placeTile(const Image& tile, std::size_t t,
                                                                  const TileGrid& grid, const TilePositions& positions,
                                                                  const CanvasOffset& offset);

/// For a tile with neighbours on the left and above: copies the patch centred on the top-left
/// corner of its placed region onto the canvas. Skipped when the patch would start left of or
/// above the tile or the canvas; clipped at their right and bottom edges.
void copyCornerPatch(Image& canvas, const Image& tile, const TileGrid& grid, std::size_t t,
                     const TilePlacement& placement, const Size& patchSize);

}  // namespace Ondara::ImageProcessing
