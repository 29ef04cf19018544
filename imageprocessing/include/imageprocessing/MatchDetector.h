#pragma once

#include <imageprocessing/IMatchDetector.h>
#include <imageprocessing/Size.h>
#include <imageprocessing/Window.h>

#include <opencv2/core/types.hpp>
#include <tl/expected.hpp>

#include <string>
#include <vector>

namespace Ondara::ImageProcessing {

/// Matches neighbouring tiles through four fixed windows: 1 and 2 at the left edge of the
/// reference tile (top and middle) for horizontal pairs, A and B at its top edge (one and three
/// quarters of the width) for vertical pairs.
class MatchDetector : public IMatchDetector {
 public:
  /// The search sizes are margins: a search rectangle is its reference rectangle plus the
  /// margin, centred on where the reference lies when the tiles are one pitch apart.
  [[nodiscard]] static tl::expected<MatchDetector, std::wstring> create(const Size& tileSize, const Size& overlap,
                                                                        const Size& referenceWindowAB,
                                                                        const Size& searchMarginAB,
                                                                        const Size& referenceWindow12,
                                                                        const Size& searchMargin12);

  [[nodiscard]] tl::expected<std::vector<cv::Point>, std::wstring> matchVertical(
      const Image& referenceTile, const Image& searchTile) const override;
  [[nodiscard]] tl::expected<std::vector<cv::Point>, std::wstring> matchHorizontal(
      const Image& referenceTile, const Image& searchTile) const override;

  const cv::Size& getPitch() const { return pitch; }
  cv::Size nominalPitch() const override { return pitch; }

 private:
  MatchDetector(const cv::Size& pitch, Window windowA, Window windowB, Window window1, Window window2);

  cv::Size pitch;
  Window windowA;
  Window windowB;
  Window window1;
  Window window2;
};

}  // namespace Ondara::ImageProcessing
