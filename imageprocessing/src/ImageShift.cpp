/*
 * Moves a picture by a whole-pixel offset, keeps its size and fills uncovered pixels with 0. For
 * example, offset (3, -2) puts source pixel (x, y) at (x + 3, y - 2).
 */
#include <imageprocessing/ImageShift.h>

#include <opencv2/imgproc.hpp>

namespace Ondara::ImageProcessing {

Image shiftImage(const Image& image, const cv::Point& offset) {
  const cv::Mat translation = (cv::Mat_<double>(2, 3) << 1.0, 0.0, offset.x, 0.0, 1.0, offset.y);
  cv::Mat shifted;
  cv::warpAffine(image.mat(), shifted, translation, image.mat().size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                 cv::Scalar::all(0));
  return Image(shifted);
}

}  // namespace Ondara::ImageProcessing
