#pragma once

#include <imageprocessing/Image.h>

#include <tl/expected.hpp>

#include <string>

namespace Ondara::ImageProcessing {

/// Evens out the illumination of a picture with the calibration picture of its LED.
class IFlatFieldCorrector {
 public:
  virtual ~IFlatFieldCorrector() = default;

  /// The frame multiplied pixel by pixel by the normalised calibration picture, limited to at
  /// most 1.0. The frame must be single-channel 32-bit float of the calibration picture's size;
  /// it is not changed.
  [[nodiscard]] virtual tl::expected<Image, std::wstring> correct(const Image& frame) const = 0;

  /// 1 / mean of the calibration picture: the corrector's gain.
  virtual double getScaleFactor() const = 0;
};

}  // namespace Ondara::ImageProcessing
