#include "SaturatedPixels.h"

#include <imageprocessing/ImageOperations.h>

#include <gsl/gsl>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>

namespace Ondara::ImageProcessing {

namespace {

constexpr double SaturationThreshold = 1.0 - 1.0 / 65534.0;

/// 1 where any frame lies above the threshold or a hot pixel sits, 0 elsewhere; one pass over
/// the frames, with no full-size float map in between.
cv::Mat saturatedPixels(const std::vector<Image>& rawFrames, double threshold, const std::vector<Point>& hotPixels) {
  const cv::Size size = rawFrames.front().mat().size();
  // The comparison of the float pixels with the threshold converted to float, as OpenCV's
  // threshold of float pictures makes it.
  const auto level = static_cast<float>(threshold);
  cv::Mat map = cv::Mat::zeros(size, CV_8UC1);
  for (const Image& frame : rawFrames) {
    Expects(frame.type() == CV_32FC1 && frame.mat().size() == size);
    for (int y = 0; y < size.height; ++y) {
      const float* pixels = frame.mat().ptr<float>(y);
      std::uint8_t* row = map.ptr<std::uint8_t>(y);
      for (int x = 0; x < size.width; ++x) {
        row[x] |= static_cast<std::uint8_t>(pixels[x] > level);
      }
    }
  }
  for (const Point& hot : hotPixels) {
    if (hot.x < static_cast<std::size_t>(size.width) && hot.y < static_cast<std::size_t>(size.height)) {
      map.at<std::uint8_t>(static_cast<int>(hot.y), static_cast<int>(hot.x)) = 1;
    }
  }
  return map;
}

/// Whether the set pixel (x, y) has no set neighbour among its eight; pixels outside the map
/// never count as set neighbours.
bool isolated(const cv::Mat& map, int x, int y) {
  for (int row = std::max(y - 1, 0); row <= std::min(y + 1, map.rows - 1); ++row) {
    const std::uint8_t* pixels = map.ptr<std::uint8_t>(row);
    for (int column = std::max(x - 1, 0); column <= std::min(x + 1, map.cols - 1); ++column) {
      if ((row != y || column != x) && pixels[column] != 0) {
        return false;
      }
    }
  }
  return true;
}

/// The neighbour index at offset -1 or +1 of i in [0, length), reflected at the ends without
/// repeating the end (OpenCV's BORDER_REFLECT_101).
int reflected(int i, int length) {
  if (length == 1) {
    return 0;
  }
  if (i < 0) {
    return 1;
  }
  return i >= length ? length - 2 : i;
}

}  // namespace

SaturatedPixels::SaturatedPixels(const std::vector<Image>& rawFrames, const std::vector<Point>& hotPixels)
    : m_threshold(SaturationThreshold) {
  Expects(!rawFrames.empty());
  cv::Mat map = saturatedPixels(rawFrames, m_threshold, hotPixels);
  m_rawSize = rawFrames.front().size();
  // Isolated pixels are repaired in the full-size tile, so they are not marked as saturated:
  // the binned map takes a 2 x 2 block (whole blocks only) when it holds a saturated pixel that
  // is not isolated.
  cv::Mat binned = cv::Mat::zeros(map.rows / 2, map.cols / 2, CV_32FC1);
  for (int y = 0; y < map.rows; ++y) {
    const std::uint8_t* row = map.ptr<std::uint8_t>(y);
    for (int x = 0; x < map.cols; ++x) {
      if (row[x] == 0) {
        continue;
      }
      if (isolated(map, x, y)) {
        m_isolatedPixels.push_back(Point{static_cast<std::size_t>(x), static_cast<std::size_t>(y)});
      } else if (y / 2 < binned.rows && x / 2 < binned.cols) {
        binned.at<float>(y / 2, x / 2) = 1.0F;
      }
    }
  }
  m_saturationMap = Image(binned);
}

tl::expected<Image, std::wstring> SaturatedPixels::markSaturatedPixels(const Image& image) const {
  Image marked = pixelwiseMax({image, m_saturationMap});
  if (marked.width() == 0 && marked.height() == 0) {
    return tl::make_unexpected(std::wstring(L"Incompatible sizes between camera image and saturation map"));
  }
  return marked;
}

tl::expected<Image, std::wstring> SaturatedPixels::fixIsolatedSaturatedPixels(Image& image) const {
  if (image.size() != m_rawSize) {
    return tl::make_unexpected(std::wstring(L"Incompatible sizes between camera image and isolated saturation map"));
  }
  if (image.type() != CV_32FC1) {
    return tl::make_unexpected(std::wstring(L"Incompatible types between camera image and isolated saturation map"));
  }
  // The mean of the four edge neighbours, summed in the order and precision of the 3 x 3
  // neighbour-mean filter (top, left, right, bottom), so the repaired values are the filter's.
  // All are taken before any is written: an isolated pixel of a one-pixel-wide picture is its
  // own reflected neighbour.
  cv::Mat& pixels = image.mat();
  const auto at = [&pixels](int x, int y) { return pixels.at<float>(y, x); };
  std::vector<float> means;
  means.reserve(m_isolatedPixels.size());
  for (const Point& p : m_isolatedPixels) {
    const int x = static_cast<int>(p.x);
    const int y = static_cast<int>(p.y);
    float sum = 0.25F * at(x, reflected(y - 1, pixels.rows));
    sum += 0.25F * at(reflected(x - 1, pixels.cols), y);
    sum += 0.25F * at(reflected(x + 1, pixels.cols), y);
    sum += 0.25F * at(x, reflected(y + 1, pixels.rows));
    means.push_back(sum);
  }
  for (std::size_t i = 0; i < m_isolatedPixels.size(); ++i) {
    image.setPixel(m_isolatedPixels[i], means[i]);
  }
  return Image(pixels);
}

std::pair<double, double> SaturatedPixels::getSaturationRates(const Image& image) const {
  const double raw = 100.0 * nonZeroRatio(m_saturationMap);
  const double processed = 100.0 * nonZeroRatio(thresholdImage(image, m_threshold));
  return {raw, processed};
}

}  // namespace Ondara::ImageProcessing
