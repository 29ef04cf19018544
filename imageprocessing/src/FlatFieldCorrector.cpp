/*
 * Normalises a calibration frame by its mean once, at construction, then multiplies each float
 * frame by that normalised copy and caps the product at 1.0.
 */
#include "FlatFieldCorrector.h"

#include <imageprocessing/ImageOperations.h>

#include <opencv2/core.hpp>

namespace Ondara::ImageProcessing {

FlatFieldCorrector::FlatFieldCorrector(const Image& calibrationFrame, double mean)
    : m_normalisedCalibration(calibrationFrame), m_scaleFactor(1.0 / mean) {
  m_normalisedCalibration.scale(m_scaleFactor);
}

tl::expected<Image, std::wstring> FlatFieldCorrector::correct(const Image& frame) const {
  if (frame.type() != CV_32FC1) {
    return tl::make_unexpected(std::wstring(L"Expecting frame in 32bits floating point format."));
  }
  if (frame.size() != m_normalisedCalibration.size()) {
    return tl::make_unexpected(std::wstring(L"Input frame and calibration frame must have the same size."));
  }
  // Example: a mean of 0.5 turns calibration pixel 0.4 into 0.8, so frame pixel 0.9 gives 0.72,
  // while frame pixel 1.5 would give 1.2, which is capped to 1.0.
  return clampAbove(multiplyImages(frame, m_normalisedCalibration), 1.0);
}

double FlatFieldCorrector::getScaleFactor() const { return m_scaleFactor; }

}  // namespace Ondara::ImageProcessing
