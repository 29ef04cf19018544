#include "SaturatedPixels.h"

#include <imageprocessing/ImageOperations.h>

#include <gsl/gsl>

namespace Ondara::ImageProcessing {

namespace {

constexpr double SaturationThreshold = 1.0 - 1.0 / 65534.0;

Image unionOfSaturatedPixels(const std::vector<Image>& rawFrames, double threshold) {
  Image map(rawFrames.front().size(), 0.0);
  for (const Image& frame : rawFrames) {
    map = bitwiseOr(thresholdImage(frame, threshold), map);
  }
  return map;
}

void markHotPixels(Image& map, const std::vector<Point>& hotPixels) {
  for (const Point& hot : hotPixels) {
    if (hot.x < map.width() && hot.y < map.height()) {
      map.setPixel(hot, 1.0F);
    }
  }
}

/// Centre set, all eight neighbours clear.
Image isolatedPixelKernel() {
  Image kernel(Size{3, 3}, 1.0);
  kernel.scale(-1.0);
  kernel.setPixel(Point{1, 1}, 1.0F);
  return kernel;
}

}  // namespace

SaturatedPixels::SaturatedPixels(const std::vector<Image>& rawFrames, const std::vector<Point>& hotPixels)
    : m_threshold(SaturationThreshold) {
  Expects(!rawFrames.empty());
  Image map = unionOfSaturatedPixels(rawFrames, m_threshold);
  markHotPixels(map, hotPixels);
  m_isolatedMap = hitOrMiss(map, isolatedPixelKernel());
  // Isolated pixels are repaired in the full-size tile, so they are not marked as saturated.
  map.subtract(m_isolatedMap);
  m_saturationMap = thresholdImage(binImage(std::move(map)), 0.0);
}

tl::expected<Image, std::wstring> SaturatedPixels::markSaturatedPixels(const Image& image) const {
  Image marked = pixelwiseMax({image, m_saturationMap});
  if (marked.width() == 0 && marked.height() == 0) {
    return tl::make_unexpected(std::wstring(L"Incompatible sizes between camera image and saturation map"));
  }
  return marked;
}

tl::expected<Image, std::wstring> SaturatedPixels::fixIsolatedSaturatedPixels(Image& image) const {
  if (image.size() != m_isolatedMap.size()) {
    return tl::make_unexpected(std::wstring(L"Incompatible sizes between camera image and isolated saturation map"));
  }
  if (image.type() != m_isolatedMap.type()) {
    return tl::make_unexpected(std::wstring(L"Incompatible types between camera image and isolated saturation map"));
  }
  return replaceWithNeighbourMean(image, m_isolatedMap);
}

std::pair<double, double> SaturatedPixels::getSaturationRates(const Image& image) const {
  const double raw = 100.0 * nonZeroRatio(m_saturationMap);
  const double processed = 100.0 * nonZeroRatio(thresholdImage(image, m_threshold));
  return {raw, processed};
}

}  // namespace Ondara::ImageProcessing
