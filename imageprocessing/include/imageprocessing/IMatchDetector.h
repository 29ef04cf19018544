#pragma once

#include <imageprocessing/Image.h>

#include <opencv2/core/types.hpp>
#include <tl/expected.hpp>

#include <string>
#include <vector>

namespace Ondara::ImageProcessing {

/// Measures how two neighbouring tiles lie relative to each other. Each offset is the position
/// of the reference tile minus the position of the search tile, in pixels (x to the right, y
/// downwards); each call gives up to two offsets, one per match window.
class IMatchDetector {
 public:
  /// The search tile lies above the reference tile: offsets of windows A, then B.
  /// A window over a part of the chamber with too little structure to match measures nothing,
  /// so a call may give fewer than two offsets, or none.
  [[nodiscard]] virtual tl::expected<std::vector<cv::Point>, std::wstring> matchVertical(
      const Image& referenceTile, const Image& searchTile) const = 0;
  /// The search tile lies left of the reference tile: offsets of windows 1, then 2.
  [[nodiscard]] virtual tl::expected<std::vector<cv::Point>, std::wstring> matchHorizontal(
      const Image& referenceTile, const Image& searchTile) const = 0;
  /// The offsets of tiles lying exactly at their nominal distance: (width, 0) for a horizontal
  /// pair, (0, height) for a vertical one.
  virtual cv::Size nominalPitch() const = 0;
  virtual ~IMatchDetector() = default;
};

}  // namespace Ondara::ImageProcessing
