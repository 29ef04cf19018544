#pragma once

#include <imageprocessing/Image.h>
#include <imageprocessing/Rect.h>

#include <cstddef>

// Matching of a small reference patch inside a larger search patch by correlating their image
// gradients, which ignores the slowly varying illumination of the tiles.

namespace Ondara::ImageProcessing {

/// The largest value of a correlation surface and its column and row, with how well the
/// gradients agree there (see bestMatch).
struct MatchPeak {
  double value = 0.0;
  std::size_t x = 0;
  std::size_t y = 0;
  double correlation = 0.0;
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

/// The maximum of gradientCorrelation and where it lies. Its correlation is the maximum divided
/// by the gradient norms of the reference patch and of the part of the search patch under it: 1
/// for equal gradients, near 0 where the two only share noise, and 0 when either part is flat, so
/// there was nothing to measure.
MatchPeak bestMatch(const Image& referencePatch, const Image& searchPatch);

}  // namespace Ondara::ImageProcessing
