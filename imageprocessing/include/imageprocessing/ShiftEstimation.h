#pragma once

#include <imageprocessing/Image.h>

#include <opencv2/core/types.hpp>

#include <cstddef>
#include <cstdint>

// Integer shift between two pictures of the same tile by FFT cross-correlation, and the pieces it
// is built from. Spectra are two-channel 32-bit float images (real, imaginary); correlation
// surfaces are single-channel 32-bit float images.

namespace Ondara::ImageProcessing {

/// Where the correlation peak may lie: with `enabled`, only inside a disc of `radius` pixels
/// around the zero shift at the centre of the surface.
struct PeakConstraint {
  bool enabled = false;
  std::size_t radius = 0;
  /// Carried along with the constraint; the disc uses `radius` only.
  std::size_t radiusY = 0;
};

/// Result of estimateShift. When first(x, y) = second(x - dx, y - dy), shift = (dx, dy).
/// score is sqrt(|1 - peak^2 / (E1 * E2)|): 0 for identical windowed pictures, growing as the
/// match gets worse; 1 when either picture carries no energy.
struct ShiftEstimate {
  cv::Point shift;
  double score = 0.0;
};

/// The largest value of a correlation surface and where it lies.
struct Peak {
  std::int32_t x = 0;
  std::int32_t y = 0;
  float value = 0.0F;
};

/// Forward DFT of the picture, zero-padded at the bottom and right to OpenCV's optimal DFT sizes.
/// Contract: single-channel 32-bit or 64-bit float.
Image forwardDft(const Image& image);

/// Element-wise a * conj(b). Contract: both two-channel 32-bit float of the same size.
Image multiplyConjugate(const Image& a, const Image& b);

/// Inverse DFT with real output and no scaling: the circular cross-correlation times the number
/// of elements when given multiplyConjugate of two spectra.
Image inverseDft(const Image& spectrum);

/// Circular shift by half the rows and half the columns (integer halves), in place, so that the
/// zero shift of a correlation surface moves from (0, 0) to (rows / 2, columns / 2).
void swapQuadrants(cv::InputOutputArray matrix);

/// The first largest value in row-major order; with the constraint enabled only the elements
/// inside the disc are searched. Narrowing of the radius to int32.
Peak findPeak(const cv::Mat& surface, const PeakConstraint& constraint);

/// Sum of re^2 + im^2 over the spectrum, in double.
double spectrumEnergy(const Image& spectrum);

/// One picture of estimateShift made ready for correlation: its spectrum (of the picture through
/// the Hanning window when asked) and the spectrum's energy. A picture compared with several
/// others is prepared once.
struct PreparedPicture {
  Image spectrum;
  double energy = 0.0;
};

/// The spectrum and energy of picture, optionally through a Hanning window of its size.
PreparedPicture prepareForShift(const Image& picture, bool useHanningWindow);

/// Shift of first relative to second (both of one size), optionally through a Hanning window.
/// When the correlation has no positive peak, or either picture no energy, the shift is (0, 0).
ShiftEstimate estimateShift(Image first, Image second, const PeakConstraint& constraint, bool useHanningWindow);

/// The same for two prepared pictures; both must have been prepared alike (window or not, one
/// size). Gives exactly what estimateShift gives for the pictures themselves.
ShiftEstimate estimateShift(const PreparedPicture& first, const PreparedPicture& second,
                            const PeakConstraint& constraint);

}  // namespace Ondara::ImageProcessing
