#pragma once

#include <imageprocessing/Image.h>
#include <imageprocessing/Rect.h>

#include <cstddef>

// Matching of a small reference patch inside a larger search patch by correlating their image
// gradients, which ignores the slowly varying illumination of the tiles.

namespace Ondara::ImageProcessing {

/// The largest value of a correlation surface and its column and row.
struct MatchPeak {
    double value = 0.0;
    std::size_t x = 0;
    std::size_t y = 0;
};

/// Whether the rectangle lies within the image (it may touch the right and bottom edges).
bool rectFitsImage(const Image& image, const Rect& rect);

/// Right neighbour minus left neighbour, the border replicated.
Image horizontalGradient(const Image& image);
/// Lower neighbour minus upper neighbour, the border replicated.
Image verticalGradient(const Image& image);

/// Cross-correlation of the reference patch's gradients with the search patch's, for every
/// placement of the reference patch inside the search patch, the two directions added.
/// Contract: the search patch is at least as large as the reference patch in both directions.
Image gradientCorrelation(const Image& referencePatch, const Image& searchPatch);

/// The maximum of gradientCorrelation and where it lies.
MatchPeak bestMatch(const Image& referencePatch, const Image& searchPatch);

}  // namespace Ondara::ImageProcessing
