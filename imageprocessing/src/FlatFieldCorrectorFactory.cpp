#include <imageprocessing/FlatFieldCorrectorFactory.h>

#include "FlatFieldCorrector.h"

#include <imageprocessing/ImageOperations.h>

#include <opencv2/core.hpp>

namespace Ondara::ImageProcessing {

tl::expected<std::unique_ptr<IFlatFieldCorrector>, std::wstring> FlatFieldCorrectorFactory::create(
    const Image& calibrationFrame) const {
  if (calibrationFrame.width() == 0 && calibrationFrame.height() == 0) {
    return tl::make_unexpected(std::wstring(L"Cannot initialize FlatFieldCorrector with an empty frame."));
  }
  if (calibrationFrame.type() != CV_32FC1) {
    return tl::make_unexpected(std::wstring(L"Expecting calibration frame in 32bits floating point format."));
  }
  const double mean = meanValue(calibrationFrame);
  // Written so that a NaN mean (a picture holding NaN) is refused along with zero: dividing by
  // it would turn every corrected pixel into NaN.
  if (!(mean > 0.0)) {
    return tl::make_unexpected(std::wstring(L"Calibration frame mean intensity value cannot be 0."));
  }
  return std::make_unique<FlatFieldCorrector>(calibrationFrame, mean);
}

}  // namespace Ondara::ImageProcessing
