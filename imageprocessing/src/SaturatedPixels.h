#pragma once

#include <imageprocessing/ISaturatedPixels.h>
#include <imageprocessing/Point.h>
#include <imageprocessing/Size.h>

#include <vector>

namespace Ondara::ImageProcessing {

class SaturatedPixels : public ISaturatedPixels {
 public:
  /// Contract: rawFrames is not empty; every frame is single-channel 32-bit float of the first
  /// frame's size.
  SaturatedPixels(const std::vector<Image>& rawFrames, const std::vector<Point>& hotPixels);

  [[nodiscard]] tl::expected<Image, std::wstring> markSaturatedPixels(const Image& image) const override;
  [[nodiscard]] tl::expected<Image, std::wstring> fixIsolatedSaturatedPixels(Image& image) const override;
  std::pair<double, double> getSaturationRates(const Image& image) const override;

 private:
  /// Only the camera's full-scale value lies above it (1 - 1/65534 sits between 4094/4095 and 1).
  double m_threshold;
  /// Half the raw size, 0.0 and 1.0.
  Image m_saturationMap;
  /// The raw frames' size.
  Size m_rawSize;
  /// The isolated saturated pixels of the raw frames, row by row: a handful in a tile, so the
  /// repair visits them alone instead of filtering the whole picture.
  std::vector<Point> m_isolatedPixels;
};

}  // namespace Ondara::ImageProcessing
