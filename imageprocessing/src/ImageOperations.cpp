/*
 * Holds the filtering, masking, cropping and binning steps applied to float pictures, each a thin
 * layer over OpenCV. Most of them return an Image over freshly made pixels. replaceMasked and
 * replaceWithNeighbourMean instead write into the picture passed in and return an Image over those
 * same pixels. Preconditions are checked with Expects, except that pixelwiseMax reports a size
 * mismatch by returning an empty picture.
 */
#include <imageprocessing/ImageOperations.h>

#include <gsl/gsl>
#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace Ondara::ImageProcessing {

namespace {

std::size_t distance(std::size_t a, std::size_t b) { return a > b ? a - b : b - a; }

}  // namespace

Image filterImage(const Image& image, const Image& kernel) {
  cv::Mat result;
  // BORDER_REFLECT_101 mirrors without repeating the edge pixel, so the left neighbour of column 0
  // is column 1.
  cv::filter2D(image.mat(), result, -1, kernel.mat(), cv::Point(-1, -1), 0.0, cv::BORDER_REFLECT_101);
  return Image(result);
}

Image medianFilter(const Image& image, std::size_t aperture) {
  Expects(aperture % 2 == 1 && aperture <= 5);
  cv::Mat result;
  cv::medianBlur(image.mat(), result, gsl::narrow<int>(aperture));
  return Image(result);
}

Image thresholdImage(const Image& image, double level) {
  Expects(image.type() == CV_32FC1);
  cv::Mat result;
  cv::threshold(image.mat(), result, level, 1.0, cv::THRESH_BINARY);
  return Image(result);
}

Image bitwiseOr(const Image& a, const Image& b) {
  Expects(a.size() == b.size());
  cv::Mat result(a.mat().rows, a.mat().cols, CV_32FC1);
  // Works on the bit patterns. For masks holding only 0.0 and 1.0 this gives their union, since
  // 0.0 has no bits set.
  cv::bitwise_or(a.mat(), b.mat(), result);
  return Image(result);
}

Image cropImage(const Image& image, const Point& a, const Point& b) {
  Expects(a.x <= image.width() && b.x <= image.width());
  Expects(a.y <= image.height() && b.y <= image.height());
  // The corners may come in either order, and the far edges are exclusive. For example, a = (2, 3)
  // and b = (10, 1) give the region x 2, y 1, width 8, height 2.
  const cv::Rect region(gsl::narrow<int>(std::min(a.x, b.x)), gsl::narrow<int>(std::min(a.y, b.y)),
                        gsl::narrow<int>(distance(a.x, b.x)), gsl::narrow<int>(distance(a.y, b.y)));
  return Image(image.mat()(region).clone());
}

Image replaceWithNeighbourMean(Image& image, const Image& mask) {
  const Image neighbourMean = filterImage(image, neighbourMeanKernel());
  return replaceMasked(image, neighbourMean, mask);
}

Image neighbourMeanKernel() {
  // The mean of the four direct neighbours.
  float values[9] = {0.0F, 0.25F, 0.0F, 0.25F, 0.0F, 0.25F, 0.0F, 0.25F, 0.0F};
  // The Mat header points at the local array without copying it, so the clone is needed before the
  // array goes out of scope.
  return Image(cv::Mat(3, 3, CV_32FC1, values).clone());
}

Image hitOrMiss(const Image& image, const Image& kernel) {
  Expects(image.type() == CV_32FC1 && kernel.type() == CV_32FC1);
  cv::Mat bytes;
  // Scaled so that 1.0 becomes 255 and 0.0 stays 0 for the 8-bit hit-or-miss; the matches are
  // scaled back the same way.
  image.mat().convertTo(bytes, CV_8U, 255.0);
  cv::Mat matches;
  // The default morphology border counts the outside as set for the hits and, after the
  // complement, as clear for the misses: pixels outside the image never prevent a match.
  cv::morphologyEx(bytes, matches, cv::MORPH_HITMISS, kernel.mat(), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                   cv::morphologyDefaultBorderValue());
  cv::Mat result;
  matches.convertTo(result, CV_32F, 1.0 / 255.0);
  return Image(result);
}

Image pixelwiseMax(const std::vector<Image>& images) {
  Expects(!images.empty());
  // Starting from zeros means no result pixel is below 0. For example, {0.3, 0.9} and {0.5, 0.1}
  // give {0.5, 0.9}.
  cv::Mat accumulator = cv::Mat::zeros(images.front().mat().rows, images.front().mat().cols, CV_32FC1);
  for (const Image& image : images) {
    if (image.mat().size() != accumulator.size()) {
      return Image();
    }
    cv::max(accumulator, image.mat(), accumulator);
  }
  return Image(accumulator);
}

double meanValue(const Image& image) { return cv::mean(image.mat())[0]; }

Image replaceMasked(Image& image, const Image& replacement, const Image& mask) {
  Expects(replacement.type() == CV_32FC1 && mask.type() == CV_32FC1);
  Expects(replacement.width() >= image.width() && replacement.height() >= image.height());
  Expects(mask.width() >= image.width() && mask.height() >= image.height());
  // This is a header over the same pixels, not a copy, so the caller's image changes in place. The
  // replacement and the mask are read only over the image's size, starting from their top-left
  // corner.
  cv::Mat target = image.mat();
  for (int row = 0; row < target.rows; ++row) {
    float* targetRow = target.ptr<float>(row);
    const float* replacementRow = replacement.mat().ptr<float>(row);
    const float* maskRow = mask.mat().ptr<float>(row);
    for (int column = 0; column < target.cols; ++column) {
      // A NaN mask value counts as set, as any value that is not exactly zero.
      if (!(maskRow[column] == 0.0F)) {
        targetRow[column] = replacementRow[column];
      }
    }
  }
  return Image(target);
}

Image clampAbove(const Image& image, double value) {
  cv::Mat result;
  cv::min(image.mat(), value, result);
  return Image(result);
}

Image multiplyImages(const Image& a, const Image& b) {
  cv::Mat result = a.mat().mul(b.mat(), 1.0);
  return Image(result);
}

double nonZeroRatio(const Image& image) {
  Expects(!image.mat().empty());
  const auto nonZero = gsl::narrow<double>(cv::countNonZero(image.mat()));
  const auto total = gsl::narrow<double>(image.mat().total());
  return nonZero / total;
}

Image binImage(Image image) {
  const int halfWidth = image.mat().cols / 2;
  const int halfHeight = image.mat().rows / 2;
  // A picture one pixel wide or high contains no whole block, so the result is an empty matrix of
  // the halved size.
  if (halfWidth == 0 || halfHeight == 0) {
    return Image(cv::Mat::zeros(halfHeight, halfWidth, image.type()));
  }
  // Only whole 2 x 2 blocks are binned, so the result has exactly the integer halves of the
  // size that callers compute, and an exact scale of one half makes each pixel its block's mean.
  const cv::Mat wholeBlocks = std::move(image).mat()(cv::Rect(0, 0, 2 * halfWidth, 2 * halfHeight));
  cv::Mat result;
  cv::resize(wholeBlocks, result, cv::Size(halfWidth, halfHeight), 0.5, 0.5, cv::INTER_LINEAR);
  return Image(result);
}

}  // namespace Ondara::ImageProcessing
