/*
 * Checks a dark frame before building a DarkFieldCorrector on it, and reports a refused frame as a
 * message instead of a corrector.
 */
#include <imageprocessing/DarkFieldCorrectorFactory.h>

#include "DarkFieldCorrector.h"

#include <opencv2/core.hpp>

namespace Ondara::ImageProcessing {

tl::expected<std::unique_ptr<IDarkFieldCorrector>, std::wstring> DarkFieldCorrectorFactory::create(
    const Image& darkFrame) const {
  if (darkFrame.width() == 0 && darkFrame.height() == 0) {
    return tl::make_unexpected(std::wstring(L"Cannot initialize DarkFieldCorrector with an empty frame."));
  }
  // Only single-channel 32-bit float dark frames pass, and the corrector then accepts frames of
  // this same type and size.
  if (darkFrame.type() != CV_32FC1) {
    return tl::make_unexpected(std::wstring(L"Expecting calibration frame in 32bits floating point format."));
  }
  return std::make_unique<DarkFieldCorrector>(darkFrame);
}

}  // namespace Ondara::ImageProcessing
