#pragma once

#include <imageprocessing/Image.h>
#include <imageprocessing/Point.h>

#include <cstddef>
#include <vector>

// General pixel operations. Unless said otherwise each result is a new image that shares no
// pixels with the arguments. OpenCV raises cv::Exception where its own preconditions fail
// (operands of different sizes, for example); nothing here catches it. "Contract" marks a
// precondition whose violation ends the process.

namespace Ondara::ImageProcessing {

/// 2-D correlation with kernel, anchored at the kernel centre, output depth as the input,
/// border reflected (BORDER_REFLECT_101).
Image filterImage(const Image& image, const Image& kernel);

/// Median filter with a square aperture. Contract: aperture is 1, 3 or 5.
Image medianFilter(const Image& image, std::size_t aperture);

/// 1.0 where a pixel is greater than level, else 0.0 (equal values and NaN give 0.0).
/// Contract: single-channel 32-bit float.
Image thresholdImage(const Image& image, double level);

/// Bitwise OR of the pixels' bit patterns: the union of two 0.0/1.0 maps. Contract: equal sizes.
Image bitwiseOr(const Image& a, const Image& b);

/// Deep copy of the rectangle with corners a and b in any order; the larger coordinates are
/// exclusive. Contract: both corners lie within [0, width] x [0, height].
Image cropImage(const Image& image, const Point& a, const Point& b);

/// Replaces every pixel whose mask value is non-zero by the mean of its four edge neighbours
/// (reflected at the border). Writes into image's pixels; the result shares them.
Image replaceWithNeighbourMean(Image& image, const Image& mask);

/// 3 x 3 kernel with 0.25 in the four cells sharing an edge with the centre, 0 elsewhere.
Image neighbourMeanKernel();

/// Morphological hit-or-miss of a 0.0/1.0 map: kernel cells of 1 must be set, of -1 clear, of 0
/// are ignored; pixels outside the image never prevent a match. Matches are 1.0, the rest 0.0.
/// Contract: image and kernel single-channel 32-bit float.
Image hitOrMiss(const Image& image, const Image& kernel);

/// Pixel-wise maximum of the images and 0 (so negative pixels give 0.0). When any image's size
/// differs from the first one's the result is an empty image. Contract: images is not empty.
Image pixelwiseMax(const std::vector<Image>& images);

/// Mean of the first channel over all pixels.
double meanValue(const Image& image);

/// Copies replacement's pixel into image wherever mask is non-zero (or NaN). Writes into image's
/// pixels; the result shares them. Contract: replacement and mask are single-channel 32-bit float
/// and at least as large as image.
Image replaceMasked(Image& image, const Image& replacement, const Image& mask);

/// Pixel-wise minimum of the image and value.
Image clampAbove(const Image& image, double value);

/// Element-wise product a * b.
Image multiplyImages(const Image& a, const Image& b);

/// Share of non-zero pixels. Contract: the image is not empty.
double nonZeroRatio(const Image& image);

/// 2 x 2 binning. The result has width / 2 columns and height / 2 rows (integer halves, so an
/// odd last column or row is dropped); each result pixel is the mean of its 2 x 2 block. An image
/// less than 2 pixels wide or high gives a result with no pixels. Move an image in that is no
/// longer needed; the caller's image is otherwise unchanged.
Image binImage(Image image);

}  // namespace Ondara::ImageProcessing
