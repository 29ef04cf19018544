/*
 * Validates RANSAC settings and stores them only when all three pass, so a refused call leaves the
 * earlier values in place.
 */
#include <imageprocessing/RansacSettings.h>

namespace Ondara::ImageProcessing {

namespace {

// Accepts the closed range 0 to 1; NaN fails because both comparisons are false.
bool isShare(double value) { return value >= 0.0 && value <= 1.0; }

}  // namespace

tl::expected<void, std::wstring> RansacSettings::configure(double threshold, double inlierProbability,
                                                           double inlierRatio) {
  // Zero is refused along with negative values.
  if (threshold <= 0.0) {
    return tl::make_unexpected(std::wstring(L"Cannot configure RANSAC: invalid threshold."));
  }
  if (!isShare(inlierProbability)) {
    return tl::make_unexpected(std::wstring(L"Cannot configure RANSAC: invalid inlier probability."));
  }
  if (!isShare(inlierRatio)) {
    return tl::make_unexpected(std::wstring(L"Cannot configure RANSAC: invalid inlier ratio."));
  }
  this->threshold = threshold;
  this->inlierProbability = inlierProbability;
  this->inlierRatio = inlierRatio;
  return {};
}

}  // namespace Ondara::ImageProcessing
