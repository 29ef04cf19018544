/*
 * Lays out the four window pairs that measure how neighbouring tiles of a scan line up, and runs
 * them. create turns the tile size, overlap and window settings into windows 1 and 2 and windows A
 * and B. Windows 1 and 2 sit on the left edge of a reference tile and are searched near the right
 * edge of its left neighbour. Windows A and B sit on the top edge and are searched near the bottom
 * of the tile above. Each rectangle is computed in 64-bit arithmetic, checked against 32 bits and
 * the tile, and logged. matchHorizontal and matchVertical each run one pair and add the nominal
 * pitch to every offset found.
 */
#include <imageprocessing/MatchDetector.h>

#include <libutils/ChannelLogger.h>

#include <array>
#include <cstdint>
#include <limits>
#include <utility>

namespace Ondara::ImageProcessing {

namespace {

constexpr LibUtils::Log::ChannelLogger logger{&LibUtils::Log::log, LibUtils::Log::impro};

const std::wstring windowsDoNotFit = L"Stiching windows do not fit inside image.";

/// A rectangle computed with room for settings that place it outside the tile.
struct WideRect {
  std::int64_t x;
  std::int64_t y;
  std::int64_t width;
  std::int64_t height;

  // The ends x + width and y + height are checked too, so the right and bottom edges of the cast
  // rectangle cannot overflow.
  bool fitsInt32() const {
    constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
    for (const std::int64_t value : {x, y, width, height, x + width, y + height}) {
      if (value < low || value > high) {
        return false;
      }
    }
    return true;
  }

  Rect toRect() const {
    return Rect(cv::Rect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(width), static_cast<int>(height)));
  }
};

struct WindowPlan {
  const wchar_t* name;
  WideRect reference;
  WideRect search;
  /// Position of the reference tile minus that of the search tile at the nominal pitch.
  std::int64_t nominalX;
  std::int64_t nominalY;

  /// Where the reference rectangle lies inside the search rectangle at the nominal pitch. The
  /// search rectangle is centred there only when the sizes' halves round alike; measuring
  /// from its plain centre would put odd margins a pixel off.
  cv::Point expectedPlacement() const {
    // Example: tile width 100, overlap 10, search margin 4 and reference y 3 give window 1 a
    // reference at (0, 3) and a search at (88, 0), so the placement is (0 + 90 - 88, 3 + 0 - 0) =
    // (2, 3).
    return cv::Point(static_cast<int>(reference.x + nominalX - search.x),
                     static_cast<int>(reference.y + nominalY - search.y));
  }
};

std::wstring rectText(const Rect& rect) {
  return L"x=" + std::to_wstring(rect.x()) + L", y=" + std::to_wstring(rect.y()) + L", width=" +
         std::to_wstring(rect.width()) + L", height=" + std::to_wstring(rect.height());
}

// Fails before Window::create when any coordinate or end overflows 32 bits. A window that create
// refuses is reported by its name.
[[nodiscard]] tl::expected<Window, std::wstring> buildWindow(const WindowPlan& plan) {
  if (!plan.reference.fitsInt32() || !plan.search.fitsInt32()) {
    return tl::make_unexpected(windowsDoNotFit);
  }
  auto window = Window::create(plan.reference.toRect(), plan.search.toRect(), plan.expectedPlacement());
  if (!window) {
    return tl::make_unexpected(std::wstring(L"Unable to initialize window ") + plan.name + L".");
  }
  logger(std::wstring(L"Set reference window ") + plan.name + L": " + rectText(window->referenceRect()),
         LibUtils::Log::debug);
  logger(std::wstring(L"Set search window ") + plan.name + L": " + rectText(window->searchRect()),
         LibUtils::Log::debug);
  return window;
}

bool fitsInt32(const Size& size) {
  constexpr auto high = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  return size.width <= high && size.height <= high;
}

[[nodiscard]] tl::expected<std::vector<cv::Point>, std::wstring> matchPair(const Window& first, const Window& second,
                                                                           const cv::Point& nominal,
                                                                           const Image& referenceTile,
                                                                           const Image& searchTile) {
  std::vector<cv::Point> offsets;
  // An error from the first window returns at once, before the second window runs. Otherwise the
  // result holds zero, one or two offsets, in window order.
  for (const Window* window : {&first, &second}) {
    const auto d = window->match(referenceTile, searchTile);
    if (!d) {
      return tl::make_unexpected(d.error());
    }
    // A window over a blank area measures nothing; the pair keeps the other window's offset.
    if (*d) {
      // Example: a match of (1, -2) with nominal (90, 0) is stored as (91, -2).
      offsets.push_back(**d + nominal);
    }
  }
  return offsets;
}

}  // namespace

MatchDetector::MatchDetector(const cv::Size& pitch, Window windowA, Window windowB, Window window1, Window window2)
    : pitch(pitch),
      windowA(std::move(windowA)),
      windowB(std::move(windowB)),
      window1(std::move(window1)),
      window2(std::move(window2)) {}

tl::expected<MatchDetector, std::wstring> MatchDetector::create(const Size& tileSize, const Size& overlap,
                                                                const Size& referenceWindowAB,
                                                                const Size& searchMarginAB,
                                                                const Size& referenceWindow12,
                                                                const Size& searchMargin12) {
  // Every setting must fit in 32 bits, so the 64-bit sums below, up to 3 x W, cannot overflow, and
  // the pitch values cast to int hold.
  for (const Size& size : {tileSize, overlap, referenceWindowAB, searchMarginAB, referenceWindow12, searchMargin12}) {
    if (!fitsInt32(size)) {
      return tl::make_unexpected(windowsDoNotFit);
    }
  }
  // Signed 64-bit arithmetic: settings that would start a rectangle left of or above the tile
  // give negative coordinates, which the inside test below refuses.
  const auto W = static_cast<std::int64_t>(tileSize.width);
  const auto H = static_cast<std::int64_t>(tileSize.height);
  const auto oh = static_cast<std::int64_t>(overlap.width);
  const auto ov = static_cast<std::int64_t>(overlap.height);
  const auto rw = static_cast<std::int64_t>(referenceWindow12.width);
  const auto rh = static_cast<std::int64_t>(referenceWindow12.height);
  const auto sw = static_cast<std::int64_t>(searchMargin12.width);
  const auto sh = static_cast<std::int64_t>(searchMargin12.height);
  const auto aw = static_cast<std::int64_t>(referenceWindowAB.width);
  const auto ah = static_cast<std::int64_t>(referenceWindowAB.height);
  const auto bw = static_cast<std::int64_t>(searchMarginAB.width);
  const auto bh = static_cast<std::int64_t>(searchMarginAB.height);
  // The pitch is the tile size less the overlap, so a 100 x 80 tile with a 10 x 8 overlap steps by
  // 90 x 72.
  const cv::Size pitch(static_cast<int>(W - oh), static_cast<int>(H - ov));

  // Each plan holds a name, a reference rectangle in the reference tile, a search rectangle in the
  // search tile and the nominal offset. Windows 1 and 2 sit near the top and at the middle of the
  // left edge. Windows A and B sit a quarter and three quarters across the top edge. Each search
  // rectangle widens the reference size by its margin.
  const std::array<WindowPlan, 4> plans{{
      {L"1", {0, sh / 2, rw, rh}, {W - sw / 2 - oh, 0, rw + sw, rh + sh}, W - oh, 0},
      {L"2", {0, (H - rh) / 2, rw, rh}, {W - sw / 2 - oh, (H - (rh + sh)) / 2, rw + sw, rh + sh}, W - oh, 0},
      {L"A", {W / 4 - aw / 2, 0, aw, ah}, {W / 4 - (aw + bw) / 2, H - ov - bh / 2, aw + bw, ah + bh}, 0, H - ov},
      {L"B",
       {(3 * W) / 4 - aw / 2, 0, aw, ah},
       {(3 * W) / 4 - (aw + bw) / 2, H - ov - bh / 2, aw + bw, ah + bh},
       0,
       H - ov},
  }};
  std::vector<Window> windows;
  for (const WindowPlan& plan : plans) {
    auto window = buildWindow(plan);
    if (!window) {
      return tl::make_unexpected(window.error());
    }
    windows.push_back(std::move(*window));
  }
  // Tested in the order A, B, 1, 2.
  for (const std::size_t i : {2U, 3U, 0U, 1U}) {
    if (!windows[i].liesInside(tileSize)) {
      return tl::make_unexpected(windowsDoNotFit);
    }
  }
  // The windows were built in plan order 1, 2, A, B, so A, B, 1 and 2 are at indices 2, 3, 0 and
  // 1.
  return MatchDetector(pitch, windows[2], windows[3], windows[0], windows[1]);
}

tl::expected<std::vector<cv::Point>, std::wstring> MatchDetector::matchVertical(const Image& referenceTile,
                                                                                const Image& searchTile) const {
  // Vertical neighbours are one pitch height apart and share the same x.
  return matchPair(windowA, windowB, cv::Point(0, pitch.height), referenceTile, searchTile);
}

tl::expected<std::vector<cv::Point>, std::wstring> MatchDetector::matchHorizontal(const Image& referenceTile,
                                                                                  const Image& searchTile) const {
  return matchPair(window1, window2, cv::Point(pitch.width, 0), referenceTile, searchTile);
}

}  // namespace Ondara::ImageProcessing
