/*
 * Describes a matching window: a reference rectangle, a larger search rectangle, and the offset
 * where the reference is expected inside the search area. create checks the two rectangles and,
 * when no placement is given, centres the reference in the search area. match crops the reference
 * patch from one image and the search patch from another, asks bestMatch for the correlation peak,
 * and reports how far the peak lies from the expected placement. A weak peak still counts as
 * success, with no displacement, while crop and OpenCV failures come back as error text.
 */
#include <imageprocessing/Window.h>

#include <imageprocessing/GradientCorrelation.h>

#include <libutils/ChannelLogger.h>
#include <libutils/Text.h>

#include <opencv2/core.hpp>

#include <string>

namespace Ondara::ImageProcessing {

namespace {

constexpr LibUtils::Log::ChannelLogger logger{&LibUtils::Log::log, LibUtils::Log::impro};

// The bound is strict, so a rectangle touching the last column fails: x=90 with width 10 in a
// 100-wide tile gives 100 < 100, which is false. The negative checks come first, so the casts to
// std::size_t only ever see non-negative coordinates.
bool endsInside(const Rect& rect, const Size& tileSize) {
  return rect.x() >= 0 && rect.y() >= 0 && static_cast<std::size_t>(rect.x()) + rect.width() < tileSize.width &&
         static_cast<std::size_t>(rect.y()) + rect.height() < tileSize.height;
}

}  // namespace

Window::Window(const Rect& reference, const Rect& search, const cv::Point& expectedPlacement)
    : reference(reference), search(search), expectedPlacement(expectedPlacement) {}

tl::expected<Window, std::wstring> Window::create(const Rect& reference, const Rect& search,
                                                  std::optional<cv::Point> expectedPlacement) {
  // A zero-sized reference is refused, and so is a search area narrower or lower than the
  // reference in either axis.
  if (reference.width() == 0 || reference.height() == 0 || search.width() < reference.width() ||
      search.height() < reference.height()) {
    return tl::make_unexpected(std::wstring(L"Cannot initialize Window: invalid reference or/and search area."));
  }
  // Integer division puts the default placement at half the slack, rounded down: a search area 25
  // wide around a reference 20 wide gives x=2.
  const cv::Point centre(static_cast<int>((search.width() - reference.width()) / 2),
                         static_cast<int>((search.height() - reference.height()) / 2));
  return Window(reference, search, expectedPlacement.value_or(centre));
}

bool Window::liesInside(const Size& tileSize) const {
  return endsInside(reference, tileSize) && endsInside(search, tileSize);
}

tl::expected<Image, std::wstring> Window::referencePatch(const Image& image) const {
  if (!rectFitsImage(image, reference)) {
    return tl::make_unexpected(std::wstring(L"Unable to get reference patch."));
  }
  return image.crop(reference);
}

tl::expected<Image, std::wstring> Window::searchPatch(const Image& image) const {
  if (!rectFitsImage(image, search)) {
    return tl::make_unexpected(std::wstring(L"Unable to get search patch."));
  }
  return image.crop(search);
}

tl::expected<std::optional<cv::Point>, std::wstring> Window::match(const Image& referenceImage,
                                                                   const Image& searchImage) const {
  // The search patch is taken first, so if both crops fail the caller sees the search-patch error.
  const auto searched = searchPatch(searchImage);
  if (!searched) {
    return tl::make_unexpected(searched.error());
  }
  const auto referenced = referencePatch(referenceImage);
  if (!referenced) {
    return tl::make_unexpected(referenced.error());
  }
  MatchPeak peak;
  try {
    peak = bestMatch(*referenced, *searched);
  } catch (const cv::Exception& e) {
    return tl::make_unexpected(L"Unable to match window: " + LibUtils::toWString(e.what()));
  }
  // The comparison is negated so that a NaN correlation also counts as no match.
  if (!(peak.correlation >= minimumMatchCorrelation)) {
    logger(L"No match found: the window shows too little structure (correlation=" +
               LibUtils::toWString(std::to_string(peak.correlation)) + L")",
           LibUtils::Log::debug);
    // An empty optional is a success, and the caller can tell it apart from the error cases above.
    return std::optional<cv::Point>();
  }
  // For example, a centred placement of (2, 2) and a peak at (3, 1) give d=(1, -1).
  const cv::Point d(static_cast<int>(peak.x) - expectedPlacement.x, static_cast<int>(peak.y) - expectedPlacement.y);
  logger(L"Match found at dx=" + std::to_wstring(d.x) + L" - dy=" + std::to_wstring(d.y), LibUtils::Log::debug);
  return std::optional<cv::Point>(d);
}

}  // namespace Ondara::ImageProcessing
