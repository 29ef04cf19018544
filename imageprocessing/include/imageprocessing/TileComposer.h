#pragma once

#include <imageprocessing/Image.h>
#include <imageprocessing/Size.h>
#include <imageprocessing/StitchingTypes.h>
#include <imageprocessing/TileGrid.h>

#include <opencv2/core/types.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Ondara::ImageProcessing {

/// Where one tile goes: the part of the tile that is placed and the canvas position of its
/// top-left pixel.
struct TilePlacement {
    std::int64_t x = 0;
    std::int64_t y = 0;
    cv::Rect region;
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
    tl::expected<void, std::wstring> configure(const Size& patchSize);

    /// The canvas covers every tile; pixels no tile covers are 0. Tiles with a higher index
    /// (further left or up) are copied later and win where cuts leave a shared column or row.
    tl::expected<Image, std::wstring> compose(const TileImages& tiles, const TileGrid& grid,
                                              const TilePositions& positions) const;

private:
    Size patchSize;
};

/// Where tile t goes: each side facing a neighbour loses half of the overlap with that
/// neighbour. Cuts that leave nothing of the tile (neighbours placed across it) are an error.
/// Contract: positions hold the tile and its neighbours.
tl::expected<TilePlacement, std::wstring> placeTile(const Image& tile, std::size_t t, const TileGrid& grid,
                                                    const TilePositions& positions, const CanvasOffset& offset);

/// For a tile with neighbours on the left and above: copies the patch centred on the top-left
/// corner of its placed region onto the canvas. Skipped when the patch would start left of or
/// above the tile or the canvas; clipped at their right and bottom edges.
void copyCornerPatch(Image& canvas, const Image& tile, const TileGrid& grid, std::size_t t,
                     const TilePlacement& placement, const Size& patchSize);

}  // namespace Ondara::ImageProcessing
