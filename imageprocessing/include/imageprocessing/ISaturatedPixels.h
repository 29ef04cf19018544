#pragma once

#include <imageprocessing/Image.h>

#include <tl/expected.hpp>

#include <string>
#include <utility>

namespace Ondara::ImageProcessing {

/// The saturated pixels of one tile and LED, found in its raw exposures and the camera's hot
/// pixels: a binned saturation map (half the raw size) and a full-size map of the isolated
/// saturated pixels, which are repaired rather than marked.
class ISaturatedPixels {
 public:
  virtual ~ISaturatedPixels() = default;

  /// The binned image with every pixel of the saturation map raised to at least 1.0 (and
  /// negative pixels raised to 0.0); the image is not changed.
  [[nodiscard]] virtual tl::expected<Image, std::wstring> markSaturatedPixels(const Image& image) const = 0;

  /// Replaces every isolated saturated pixel of the full-size image by the mean of its four
  /// edge neighbours, in the image's own pixels too.
  [[nodiscard]] virtual tl::expected<Image, std::wstring> fixIsolatedSaturatedPixels(Image& image) const = 0;

  /// {raw, processed} in percent: the share of binned pixels marked saturated, and the share of
  /// the image's pixels above the saturation threshold.
  virtual std::pair<double, double> getSaturationRates(const Image& image) const = 0;
};

}  // namespace Ondara::ImageProcessing
