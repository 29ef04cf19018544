#pragma once

#include <imageprocessing/Image.h>
#include <imageprocessing/Rect.h>
#include <imageprocessing/Size.h>

#include <opencv2/core/types.hpp>
#include <tl/expected.hpp>

#include <optional>
#include <string>

namespace Ondara::ImageProcessing {

/// The least correlation (see bestMatch) of a match that counts as a measurement. Windows over
/// droplets score above 0.8 even with noise; flat or noise-only windows below 0.1.
constexpr double minimumMatchCorrelation = 0.5;

/// One match window: a reference rectangle cut from the reference tile and a larger search
/// rectangle cut from the search tile.
class Window {
 public:
  /// The reference needs a width and a height above 0 and the search rectangle must be at
  /// least as large. expectedPlacement is where the reference rectangle lies inside the search
  /// rectangle when the tiles are at their nominal distance; it defaults to the centre
  /// placement ((search size - reference size) div 2).
  [[nodiscard]] static tl::expected<Window, std::wstring> create(
      const Rect& reference, const Rect& search, std::optional<cv::Point> expectedPlacement = std::nullopt);

  /// Whether both rectangles lie inside a tile of this size, short of its right and bottom edges.
  bool liesInside(const Size& tileSize) const;

  [[nodiscard]] tl::expected<Image, std::wstring> referencePatch(const Image& image) const;
  [[nodiscard]] tl::expected<Image, std::wstring> searchPatch(const Image& image) const;

  /// Where the reference patch matches in the search patch, relative to the expected placement;
  /// nothing when the patches show too little structure for a measurement (a best match whose
  /// correlation is below minimumMatchCorrelation), as over a blank part of the chamber.
  [[nodiscard]] tl::expected<std::optional<cv::Point>, std::wstring> match(const Image& referenceImage,
                                                                           const Image& searchImage) const;

  const Rect& referenceRect() const { return reference; }
  const Rect& searchRect() const { return search; }

 private:
  Window(const Rect& reference, const Rect& search, const cv::Point& expectedPlacement);

  Rect reference;
  Rect search;
  cv::Point expectedPlacement;
};

}  // namespace Ondara::ImageProcessing
