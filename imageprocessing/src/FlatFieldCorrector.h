#pragma once

#include <imageprocessing/IFlatFieldCorrector.h>

namespace Ondara::ImageProcessing {

class FlatFieldCorrector : public IFlatFieldCorrector {
 public:
  /// mean must be the calibration frame's mean, above 0.
  FlatFieldCorrector(const Image& calibrationFrame, double mean);

  [[nodiscard]] tl::expected<Image, std::wstring> correct(const Image& frame) const override;
  double getScaleFactor() const override;

 private:
  Image m_normalisedCalibration;
  double m_scaleFactor;
};

}  // namespace Ondara::ImageProcessing
