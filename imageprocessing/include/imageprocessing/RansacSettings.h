#pragma once

#include <tl/expected.hpp>

#include <string>

namespace Ondara::ImageProcessing {

/// Parameters of the RANSAC search of the tile-position solver.
struct RansacSettings {
  /// Largest residual, in pixels and per axis, of a measurement that agrees with a solution.
  double threshold = 0.0;
  /// Desired probability that at least one random sample holds only good measurements.
  double inlierProbability = 0.0;
  /// Estimated share of good measurements.
  double inlierRatio = 0.0;

  /// Stores the three values when the threshold is above 0 and both shares lie in [0, 1];
  /// otherwise nothing is stored and the first failed check is the error.
  [[nodiscard]] tl::expected<void, std::wstring> configure(double threshold, double inlierProbability,
                                                           double inlierRatio);
};

}  // namespace Ondara::ImageProcessing
