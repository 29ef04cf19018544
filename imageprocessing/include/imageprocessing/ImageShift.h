#pragma once

#include <imageprocessing/Image.h>

#include <opencv2/core/types.hpp>

namespace Ondara::ImageProcessing {

/// Moves the content by offset (right and down for positive values) within an image of the same
/// size; uncovered pixels become 0. Integer offsets move pixels exactly.
Image shiftImage(const Image& image, const cv::Point& offset);

}  // namespace Ondara::ImageProcessing
