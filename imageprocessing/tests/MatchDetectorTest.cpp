/*
 * Tests MatchDetector, which places reference and search windows in a tile and measures how
 * neighbouring tiles are offset. Windows 1 and 2 sit on the left edge of a tile to match
 * horizontal neighbours, and windows A and B sit on the top edge for vertical ones. create checks
 * that the search rectangles fit the tile and logs each window. matchHorizontal and matchVertical
 * take the reference tile first and the search tile second. They cut patches, correlate gradients,
 * and return one offset per window that has enough structure. Every tile is cut from one blurred
 * random scene, so the true offsets are known. The Window and gradient-correlation helpers are
 * also tested directly.
 */
#include <imageprocessing/GradientCorrelation.h>
#include <imageprocessing/MatchDetector.h>
#include <imageprocessing/Window.h>

#include "LogCapture.h"
#include "TestImages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <limits>

namespace Ondara::ImageProcessing {
namespace {

using ::testing::ElementsAre;
using Testing::imageFromRows;
using ::testing::IsEmpty;
using Testing::pixelsOf;
using ::testing::SizeIs;
using TestSupport::LogCapture;

// These defaults are the example layout. The pitch is tile minus overlap, 1000 - 100 = 900 by 800
// - 80 = 720.
struct DetectorSettings {
  Size tile{1000, 800};
  Size overlap{100, 80};
  Size referenceAB{200, 40};
  Size marginAB{40, 60};
  Size reference12{40, 200};
  Size margin12{60, 40};
};

[[nodiscard]] tl::expected<MatchDetector, std::wstring> create(const DetectorSettings& s) {
  return MatchDetector::create(s.tile, s.overlap, s.referenceAB, s.marginAB, s.reference12, s.margin12);
}

/// A sharp random texture large enough to cut neighbouring tiles from.
const cv::Mat& scene() {
  // Built once, with a fixed seed so every run sees the same texture. The blur with sigma 1.2
  // leaves gradients that a patch can be matched on. The scene is 2100 x 1800, large enough for
  // two tiles plus jitter in either direction.
  static const cv::Mat pixels = [] {
    cv::Mat noise(1800, 2100, CV_32FC1);
    cv::RNG rng(42);
    rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::Mat smooth;
    cv::GaussianBlur(noise, smooth, cv::Size(0, 0), 1.2);
    return smooth;
  }();
  return pixels;
}

Image tileAt(const cv::Point& origin, const Size& size = Size{1000, 800}) {
  // The Image wraps a region of the shared static scene, so its pixels are shared. Tests that
  // write into pixels must clone first, or they would alter the scene for every later test.
  return Image(scene()(cv::Rect(origin.x, origin.y, static_cast<int>(size.width), static_cast<int>(size.height))));
}

TEST(MatchDetector, PlacesTheWindowsOfTheExample) {
  LogCapture capture;
  ASSERT_TRUE(create(DetectorSettings{}).has_value());
  // Each search rectangle is the reference moved one pitch along the matching axis and widened by
  // half the margin on each side. For window 1 that gives x = 0 + 900 - 60/2 = 870 and y = 20 -
  // 40/2 = 0, with a size of 40 + 60 by 200 + 40. For window A it gives x = 150 - 20 = 130 and y =
  // 720 - 30 = 690.
  EXPECT_THAT(capture.messagesStartingWith(L"Set "),
              ElementsAre(L"Set reference window 1: x=0, y=20, width=40, height=200",
                          L"Set search window 1: x=870, y=0, width=100, height=240",
                          L"Set reference window 2: x=0, y=300, width=40, height=200",
                          L"Set search window 2: x=870, y=280, width=100, height=240",
                          L"Set reference window A: x=150, y=0, width=200, height=40",
                          L"Set search window A: x=130, y=690, width=240, height=100",
                          L"Set reference window B: x=650, y=0, width=200, height=40",
                          L"Set search window B: x=630, y=690, width=240, height=100"));
  // The list holds one element, so this checks only the channel of the first captured line.
  for (const LibUtils::Log::channel channel : {capture.lines().front().channel}) {
    EXPECT_EQ(channel, LibUtils::Log::impro);
  }
  EXPECT_EQ(create(DetectorSettings{})->getPitch(), cv::Size(900, 720));
}

TEST(MatchDetector, RefusesSettingsWhoseWindowsDoNotFit) {
  struct Case {
    const char* what;
    DetectorSettings settings;
    const wchar_t* error;
  };
  // An overlap of 70 makes the pitch 730, so A's search starts at 730 - 30 = 700 and ends at 800,
  // which is refused. A search rectangle must end strictly inside the tile.
  DetectorSettings touchingBottom;  // search rectangles of A and B end exactly at row 800
  touchingBottom.overlap = Size{100, 70};
  DetectorSettings zeroWidth12;
  zeroWidth12.reference12 = Size{0, 200};
  DetectorSettings zeroHeightAB;
  zeroHeightAB.referenceAB = Size{200, 0};
  DetectorSettings wideAB;  // window A would start left of the tile
  wideAB.referenceAB = Size{600, 40};
  DetectorSettings tileBelowOverlap;
  // A tile narrower than the overlap leaves a negative pitch.
  tileBelowOverlap.tile = Size{90, 800};
  DetectorSettings hugeMargin;
  hugeMargin.margin12 = Size{3000, 40};
  DetectorSettings beyondInt32;
  // This is 2^31 wide, beyond int32, and it is reported as not fitting rather than thrown.
  beyondInt32.tile = Size{std::size_t{1} << 31, 800};
  const Case cases[] = {
      {"touching bottom", touchingBottom, L"Stiching windows do not fit inside image."},
      {"zero width 12", zeroWidth12, L"Unable to initialize window 1."},
      {"zero height AB", zeroHeightAB, L"Unable to initialize window A."},
      {"wide AB", wideAB, L"Stiching windows do not fit inside image."},
      {"tile below overlap", tileBelowOverlap, L"Stiching windows do not fit inside image."},
      {"huge margin", hugeMargin, L"Stiching windows do not fit inside image."},
      {"beyond int32", beyondInt32, L"Stiching windows do not fit inside image."},
  };
  for (const Case& c : cases) {
    const auto detector = create(c.settings);
    ASSERT_FALSE(detector.has_value()) << c.what;
    EXPECT_EQ(detector.error(), c.error) << c.what;
  }
}

TEST(MatchDetector, FailedWindowLogsNoLine) {
  DetectorSettings zeroWidth12;
  zeroWidth12.reference12 = Size{0, 200};
  LogCapture capture;
  // No "Set" line is logged when creation fails at window 1.
  ASSERT_FALSE(create(zeroWidth12).has_value());
  EXPECT_THAT(capture.messagesStartingWith(L"Set "), IsEmpty());
}

TEST(MatchDetector, MeasuresNeighboursOnePitchApart) {
  const auto detector = create(DetectorSettings{});
  ASSERT_TRUE(detector.has_value());
  LogCapture capture;
  // The right neighbour is the reference and the left tile is searched. Each result is the first
  // tile's position relative to the second, one entry per matched window. dx and dy in the log are
  // the deviation from the pitch.
  const auto horizontal = detector->matchHorizontal(tileAt({900, 0}), tileAt({0, 0}));
  ASSERT_TRUE(horizontal.has_value());
  EXPECT_THAT(*horizontal, ElementsAre(cv::Point(900, 0), cv::Point(900, 0)));
  EXPECT_THAT(capture.messagesStartingWith(L"Match found"),
              ElementsAre(L"Match found at dx=0 - dy=0", L"Match found at dx=0 - dy=0"));

  const auto vertical = detector->matchVertical(tileAt({0, 720}), tileAt({0, 0}));
  ASSERT_TRUE(vertical.has_value());
  EXPECT_THAT(*vertical, ElementsAre(cv::Point(0, 720), cv::Point(0, 720)));
}

TEST(MatchDetector, MeasuresDisplacedNeighboursExactly) {
  const auto detector = create(DetectorSettings{});
  ASSERT_TRUE(detector.has_value());
  const cv::Point search(40, 40);
  // Jitter of up to 16 stays inside the half margins: ±30 and ±20 for windows 1 and 2, and ±20 and
  // ±30 for A and B. The search origin of (40, 40) keeps negative jitter inside the scene.
  for (const cv::Point& jitter : {cv::Point(1, 0), cv::Point(-16, 16), cv::Point(16, -16), cv::Point(-7, 3)}) {
    const cv::Point right = search + cv::Point(900, 0) + jitter;
    const auto horizontal = detector->matchHorizontal(tileAt(right), tileAt(search));
    ASSERT_TRUE(horizontal.has_value());
    EXPECT_THAT(*horizontal, ElementsAre(right - search, right - search)) << jitter;

    const cv::Point below = search + cv::Point(0, 720) + jitter;
    const auto vertical = detector->matchVertical(tileAt(below), tileAt(search));
    ASSERT_TRUE(vertical.has_value());
    EXPECT_THAT(*vertical, ElementsAre(below - search, below - search)) << jitter;
  }
}

TEST(MatchDetector, WindowOverABlankAreaMeasuresNothing) {
  // A flat or noise-only window has a best match too; it used to be returned as an offset.
  const auto detector = create(DetectorSettings{});
  ASSERT_TRUE(detector.has_value());
  // The clones keep the noise written below out of the shared scene.
  cv::Mat reference = scene()(cv::Rect(900, 0, 1000, 800)).clone();
  cv::Mat search = scene()(cv::Rect(0, 0, 1000, 800)).clone();
  // Window 2 (reference rows 300 to 500 at the left edge) and window B (reference columns 650
  // to 850 at the top) see a flat area with noise in both tiles; windows 1 and A still match.
  cv::RNG rng(3);
  // The first area covers columns 0–120 and rows 260–540, containing reference window 2 (0–40,
  // 300–500). The second covers columns 850–1000 of the search tile, containing search window 2
  // (870–970, 280–520).
  for (const auto& [tile, area] : {std::make_pair(&reference, cv::Rect(0, 260, 120, 280)),
                                   std::make_pair(&search, cv::Rect(850, 260, 150, 280))}) {
    cv::Mat flat((*tile)(area));
    rng.fill(flat, cv::RNG::NORMAL, 0.3, 0.01);
  }
  LogCapture capture;
  const auto horizontal = detector->matchHorizontal(Image(reference), Image(search));
  ASSERT_TRUE(horizontal.has_value());
  EXPECT_THAT(*horizontal, ElementsAre(cv::Point(900, 0)));
  // Only window 2 is dropped, once, and window 1 alone supplies the offset.
  EXPECT_THAT(capture.messagesStartingWith(L"No match found: the window shows too little structure"), SizeIs(1));

  const Image blank(Size{1000, 800}, 0.2);
  const auto vertical = detector->matchVertical(blank, blank);
  ASSERT_TRUE(vertical.has_value());
  // A constant tile gives no match in either A or B. The result is an empty list rather than an
  // error.
  EXPECT_THAT(*vertical, IsEmpty());
}

TEST(MatchDetector, OddSearchMarginsKeepOffsetsExact) {
  // With an odd margin the search rectangle of window 2 (and of A and B with an odd reference
  // width) is not centred on the nominal placement; measuring from the centre put the offset
  // one pixel off.
  DetectorSettings odd;
  odd.margin12 = Size{61, 41};
  odd.referenceAB = Size{201, 40};
  odd.marginAB = Size{41, 61};
  const auto detector = create(odd);
  ASSERT_TRUE(detector.has_value());
  // The offsets (3, 2) are small enough to stay inside every half margin.
  const auto horizontal = detector->matchHorizontal(tileAt({903, 2}), tileAt({0, 0}));
  ASSERT_TRUE(horizontal.has_value());
  EXPECT_THAT(*horizontal, ElementsAre(cv::Point(903, 2), cv::Point(903, 2)));
  const auto vertical = detector->matchVertical(tileAt({3, 722}), tileAt({0, 0}));
  ASSERT_TRUE(vertical.has_value());
  EXPECT_THAT(*vertical, ElementsAre(cv::Point(3, 722), cv::Point(3, 722)));
}

TEST(MatchDetector, TilesTooSmallForTheirPatchesAreErrors) {
  const auto detector = create(DetectorSettings{});
  ASSERT_TRUE(detector.has_value());
  // Search window 1 spans columns 870–970, which is past a width of 960. Reference window 1
  // (columns 0–40) still fits.
  const Image small = tileAt({0, 0}, Size{960, 800});
  const auto noSearch = detector->matchHorizontal(small, small);
  ASSERT_FALSE(noSearch.has_value());
  EXPECT_EQ(noSearch.error(), L"Unable to get search patch.");

  // Reference window A is 40 rows high and cannot be cut from 30 rows of the reference tile.
  const Image thin = tileAt({0, 0}, Size{1000, 30});
  const auto noReference = detector->matchVertical(thin, tileAt({0, 0}));
  ASSERT_FALSE(noReference.has_value());
  EXPECT_EQ(noReference.error(), L"Unable to get reference patch.");
}

TEST(Window, NeedsAReferenceInsideALargerSearch) {
  const Rect reference(cv::Rect(0, 0, 10, 10));
  EXPECT_TRUE(Window::create(reference, Rect(cv::Rect(0, 0, 10, 10))).has_value());
  // A reference with zero width or zero height is refused. So is a search narrower than the
  // reference in either dimension, even when it is taller in the other. An equal size is accepted.
  for (const auto& [ref, search] : {std::pair{cv::Rect(0, 0, 0, 10), cv::Rect(0, 0, 10, 10)},
                                    std::pair{cv::Rect(0, 0, 10, 0), cv::Rect(0, 0, 10, 10)},
                                    std::pair{cv::Rect(0, 0, 10, 10), cv::Rect(0, 0, 9, 20)}}) {
    const auto window = Window::create(Rect(ref), Rect(search));
    ASSERT_FALSE(window.has_value());
    EXPECT_EQ(window.error(), L"Cannot initialize Window: invalid reference or/and search area.");
  }
}

TEST(Window, LiesInsideOnlyShortOfTheEdges) {
  const auto window = Window::create(Rect(cv::Rect(0, 0, 10, 10)), Rect(cv::Rect(5, 5, 20, 20)));
  ASSERT_TRUE(window.has_value());
  // The search (5, 5, 20, 20) ends at 25, and liesInside needs a size larger than that end.
  // rectFitsImage accepts a size equal to the end.
  EXPECT_TRUE(window->liesInside(Size{26, 26}));
  EXPECT_FALSE(window->liesInside(Size{25, 26}));
  EXPECT_FALSE(window->liesInside(Size{26, 25}));

  // A patch may touch the edges of the picture it is cut from.
  const Image picture(Size{25, 25}, 0.5);
  EXPECT_TRUE(rectFitsImage(picture, Rect(cv::Rect(5, 5, 20, 20))));
  EXPECT_FALSE(rectFitsImage(picture, Rect(cv::Rect(6, 5, 20, 20))));
  EXPECT_FALSE(rectFitsImage(picture, Rect(cv::Rect(-1, 0, 2, 2))));
}

TEST(GradientCorrelation, GradientsReplicateTheBorder) {
  const Image row = imageFromRows({{0.0F, 1.0F, 3.0F, 6.0F}});
  // The gradient is next minus previous, with the border replicated. At x = 0 that is 1 - 0 = 1,
  // at x = 2 it is 6 - 1 = 5, and at x = 3 it is 6 - 3 = 3. A single row replicated vertically has
  // zero vertical gradient.
  EXPECT_THAT(pixelsOf(horizontalGradient(row)), ElementsAre(ElementsAre(1.0F, 3.0F, 5.0F, 3.0F)));
  EXPECT_THAT(pixelsOf(verticalGradient(row)), ElementsAre(ElementsAre(0.0F, 0.0F, 0.0F, 0.0F)));
  EXPECT_EQ(horizontalGradient(Image()).size(), (Size{0, 0}));
}

TEST(GradientCorrelation, BestMatchFindsThePatchInsideTheSearch) {
  const Image search = tileAt({100, 100}, Size{60, 50});
  const Image reference = search.crop(Rect(cv::Rect(17, 9, 20, 25)));
  // The peak is the reference's top-left position in the search. The map has (60 - 20 + 1) by (50
  // - 25 + 1) = 41 x 26 positions.
  const MatchPeak peak = bestMatch(reference, search);
  EXPECT_EQ(peak.x, 17U);
  EXPECT_EQ(peak.y, 9U);
  EXPECT_EQ(gradientCorrelation(reference, search).size(), (Size{41, 26}));
  // Not quite 1: the reference patch's gradients replicate its border, the search's do not.
  EXPECT_GT(peak.correlation, 0.9);
}

TEST(GradientCorrelation, CorrelationTellsStructureFromNoiseAndFlatness) {
  const Image search = tileAt({100, 100}, Size{60, 50});
  const Image flat(Size{20, 25}, 0.4);
  // A flat patch on either side has no gradient, and the correlation comes out exactly 0.
  EXPECT_EQ(bestMatch(flat, search).correlation, 0.0);
  EXPECT_EQ(bestMatch(search.crop(Rect(cv::Rect(17, 9, 20, 25))), Image(Size{60, 50}, 0.4)).correlation, 0.0);

  cv::Mat first(25, 20, CV_32FC1);
  cv::Mat second(50, 60, CV_32FC1);
  cv::RNG rng(9);
  rng.fill(first, cv::RNG::NORMAL, 0.5, 0.01);
  rng.fill(second, cv::RNG::NORMAL, 0.5, 0.01);
  // Weak noise of sd 0.01 with no structure stays under the minimumMatchCorrelation threshold.
  EXPECT_LT(bestMatch(Image(first), Image(second)).correlation, minimumMatchCorrelation);
}

}  // namespace
}  // namespace Ondara::ImageProcessing
