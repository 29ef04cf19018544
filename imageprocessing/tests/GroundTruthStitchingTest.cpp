// Stitching against a chamber with a known answer: tiles of 1024 x 768 cut at known integer
// positions (overlaps of 100 and 80 pixels, jitter of up to 8 pixels, a small integer motion per
// channel). Grids up to 4 x 3 run in all six channels; the 8 x 6 grid runs in the reference
// channel and one more to keep the test's memory and time small (the benchmark stitches all six).
// Chambers are often empty at their edges: some cases blank a band of overlaps, a corner tile or
// the whole chamber.

#include <imageprocessing/BestFitCalibrator.h>
#include <imageprocessing/ChamberStitcher.h>
#include <imageprocessing/MatchDetector.h>
#include <imageprocessing/ShiftEstimation.h>

#include "LogCapture.h"
#include "SyntheticChamber.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <ostream>

namespace Ondara::ImageProcessing {
namespace {

using Testing::BlankArea;
using Testing::differingPixels;
using Testing::makeSyntheticChamber;
using ::testing::SizeIs;
using Testing::stitchingSettingsFor;
using Testing::SyntheticChamber;
using Testing::SyntheticChamberLayout;
using TestSupport::LogCapture;

// One parameter of the ground-truth suites: the tile grid, the channels to build, the noise level
// and which area is blank; the name also becomes the test-name suffix.
struct Scenario {
  const char* name;
  TileGrid grid;
  std::vector<std::size_t> channels;
  double noise;
  BlankArea blank;
};

// gtest finds this overload by argument lookup and prints only the scenario name when a
// parameterised test fails, instead of dumping the struct's bytes.
void PrintTo(const Scenario& scenario, std::ostream* stream) { *stream << scenario.name; }

SyntheticChamberLayout layoutOf(const Scenario& scenario) {
  SyntheticChamberLayout layout;
  layout.grid = scenario.grid;
  layout.channels = scenario.channels;
  layout.noise = scenario.noise;
  layout.blank = scenario.blank;
  // The seed is derived from the scenario so each run of a scenario builds the same content: for
  // grid8x6NoisyBlankBand it is 48 × 31 + 7 + 3 = 1498.
  layout.seed =
      scenario.grid.tileCount() * 31 + (scenario.blank != BlankArea::none ? 7 : 0) + (scenario.noise > 0 ? 3 : 0);
  return layout;
}

ChamberStitcher stitcherFor(const SyntheticChamberLayout& layout) {
  ChamberStitcher stitcher;
  // EXPECT instead of ASSERT because fatal gtest assertions cannot be used in a function that
  // returns a value; a failed configure is reported and the stitcher is returned anyway.
  EXPECT_TRUE(stitcher.configure(stitchingSettingsFor(layout)).has_value());
  return stitcher;
}

// Runs the best-fit calibration on the reference channel only, using a match detector sized from
// the same settings the stitcher gets, so its positions can be compared with the known cut
// positions.
[[nodiscard]] tl::expected<CalibrationResult, std::wstring> calibrate(const SyntheticChamber& chamber) {
  const auto settings = stitchingSettingsFor(chamber.layout);
  const auto detector = MatchDetector::create(Size{settings.tileWidth, settings.tileHeight},
                                              Size{settings.overlapHorizontal, settings.overlapVertical},
                                              Size{settings.refWindowWidthAB, settings.refWindowHeightAB},
                                              Size{settings.searchWidthAB, settings.searchHeightAB},
                                              Size{settings.refWindowWidth12, settings.refWindowHeight12},
                                              Size{settings.searchWidth12, settings.searchHeight12});
  EXPECT_TRUE(detector.has_value());
  RansacSettings ransac;
  EXPECT_TRUE(ransac.configure(2.0, 0.99, 0.9).has_value());
  BestFitCalibrator calibrator;
  // The calibrator takes ownership of a new heap copy of the detector built above.
  EXPECT_TRUE(calibrator.configure(std::make_unique<MatchDetector>(*detector), ransac).has_value());
  return calibrator.calibrate(chamber.tiles.at(chamber.layout.referenceChannel), chamber.layout.grid);
}

// Keeps only the warn-level messages of a capture, in the order capture.lines() gives them.
std::vector<std::wstring> warnLines(const LogCapture& capture) {
  std::vector<std::wstring> warnings;
  for (const auto& line : capture.lines()) {
    if (line.severity == LibUtils::Log::warn) {
      warnings.push_back(line.message);
    }
  }
  return warnings;
}

class GroundTruthPositions : public ::testing::TestWithParam<Scenario> {};
class GroundTruthImages : public ::testing::TestWithParam<Scenario> {};

TEST_P(GroundTruthPositions, BestFitFindsTheTruePositions) {
  const SyntheticChamber chamber = makeSyntheticChamber(layoutOf(GetParam()));
  const auto calibration = calibrate(chamber);
  // The error is a wide string; each wide character is narrowed to a char only so gtest can print
  // it.
  ASSERT_TRUE(calibration.has_value()) << std::string(calibration.error().begin(), calibration.error().end());
  // Exact equality: the calibration must recover the integer positions the chamber was cut at,
  // with no tolerance.
  EXPECT_EQ(calibration->positions, chamber.expectedPositions());
}

TEST_P(GroundTruthImages, StitchedImagesEqualTheChamberWhereTilesCoverIt) {
  const SyntheticChamber chamber = makeSyntheticChamber(layoutOf(GetParam()));
  const auto stitched = stitcherFor(chamber.layout).stitchBestFit(chamber.tiles, chamber.layout.grid);
  ASSERT_TRUE(stitched.has_value()) << std::string(stitched.error().begin(), stitched.error().end());
  ASSERT_EQ(stitched->size(), chamber.layout.channels.size());
  for (const std::size_t channel : chamber.layout.channels) {
    // Compares the stitched channel with the chamber at the expected positions; no value means the
    // stitched size is wrong, and zero means every covered pixel matches.
    const auto differing = differingPixels(chamber, channel, stitched->at(channel).mat(), chamber.expectedPositions());
    ASSERT_TRUE(differing.has_value()) << "channel " << channel << " has the wrong size";
    EXPECT_EQ(*differing, 0U) << "channel " << channel;
  }
}

// Every exact scenario feeds both suites, so each is checked for positions and for pixel-exact
// stitched images.
const Scenario exactTiles[] = {
    {"grid1x1", TileGrid(1, 1), {0, 1, 2, 3, 4, 5}, 0.0, BlankArea::none},
    {"grid2x1", TileGrid(2, 1), {0, 1, 2, 3, 4, 5}, 0.0, BlankArea::none},
    {"grid1x3", TileGrid(1, 3), {0, 1, 2, 3, 4, 5}, 0.0, BlankArea::none},
    {"grid4x3", TileGrid(4, 3), {0, 1, 2, 3, 4, 5}, 0.0, BlankArea::none},
    {"grid8x6", TileGrid(8, 6), {1, 4}, 0.0, BlankArea::none},
    {"grid4x3BlankBand", TileGrid(4, 3), {1, 2}, 0.0, BlankArea::interiorBand},
    {"grid8x6BlankBand", TileGrid(8, 6), {1}, 0.0, BlankArea::interiorBand},
    // An edge tile whose only own measurement (right for the bottom row, below for the right
    // column) shows nothing must be placed through its other neighbour.
    {"grid4x3BlankBottomRow", TileGrid(4, 3), {1, 2}, 0.0, BlankArea::bottomRowBand},
    {"grid4x3BlankRightColumn", TileGrid(4, 3), {1, 2}, 0.0, BlankArea::rightColumnBand},
};

// Each tile gets noise of 0.01; these scenarios run only in the positions suite, so their stitched
// pixels are never compared with the chamber.
const Scenario noisyTiles[] = {
    {"grid2x1Noisy", TileGrid(2, 1), {1}, 0.01, BlankArea::none},
    {"grid4x3Noisy", TileGrid(4, 3), {1}, 0.01, BlankArea::none},
    {"grid8x6NoisyBlankBand", TileGrid(8, 6), {1}, 0.01, BlankArea::interiorBand},
    {"grid4x3NoisyBlankBottomRow", TileGrid(4, 3), {1}, 0.01, BlankArea::bottomRowBand},
    {"grid4x3NoisyBlankRightColumn", TileGrid(4, 3), {1}, 0.01, BlankArea::rightColumnBand},
};

// The scenario name becomes the test-name suffix, so it must stay made of letters and digits and
// be unique within an instantiation.
std::string nameOf(const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Exact, GroundTruthPositions, ::testing::ValuesIn(exactTiles), nameOf);
INSTANTIATE_TEST_SUITE_P(Noisy, GroundTruthPositions, ::testing::ValuesIn(noisyTiles), nameOf);
INSTANTIATE_TEST_SUITE_P(Exact, GroundTruthImages, ::testing::ValuesIn(exactTiles), nameOf);

TEST(GroundTruthStitching, RepeatedRunsGiveIdenticalResults) {
  SyntheticChamberLayout layout;
  layout.grid = TileGrid(4, 3);
  layout.channels = {1, 3};
  layout.noise = 0.02;
  layout.blank = BlankArea::interiorBand;
  layout.seed = 99;
  const SyntheticChamber chamber = makeSyntheticChamber(layout);
  // The first result comes from a freshly configured stitcher, and the later runs reuse one const
  // stitcher, so repeated calls on the same object must give the same pixels.
  const auto first = stitcherFor(layout).stitchBestFit(chamber.tiles, layout.grid);
  ASSERT_TRUE(first.has_value());
  const ChamberStitcher stitcher = stitcherFor(layout);
  for (int run = 0; run < 2; ++run) {
    const auto again = stitcher.stitchBestFit(chamber.tiles, layout.grid);
    ASSERT_TRUE(again.has_value());
    for (const std::size_t channel : layout.channels) {
      ASSERT_EQ(again->at(channel).size(), first->at(channel).size());
      // NORM_INF is the largest absolute difference, so 0.0 means every pixel is equal.
      EXPECT_EQ(cv::norm(again->at(channel).mat(), first->at(channel).mat(), cv::NORM_INF), 0.0)
          << "run " << run << ", channel " << channel;
    }
  }
  const auto firstPositions = calibrate(chamber);
  const auto againPositions = calibrate(chamber);
  ASSERT_TRUE(firstPositions.has_value() && againPositions.has_value());
  EXPECT_EQ(firstPositions->positions, againPositions->positions);
  // Even with noise of 0.02 and a blank band, the positions must still be the true ones.
  EXPECT_EQ(firstPositions->positions, chamber.expectedPositions());
}

TEST(GroundTruthStitching, ChannelMotionIsMeasuredExactly) {
  // The tile-motion correction lines every channel up with the reference channel before the
  // tiles are stitched: the shift of a channel's tile is the opposite of its motion.
  for (const TileGrid grid : {TileGrid(2, 1)}) {
    SyntheticChamberLayout layout;
    layout.grid = grid;
    // A 2 × 1 grid gives seed 5 + 2 = 7.
    layout.seed = 5 + grid.tileCount();
    const SyntheticChamber chamber = makeSyntheticChamber(layout);
    const TileImages& reference = chamber.tiles.at(layout.referenceChannel);
    // Every channel, the reference one included, is compared with the reference tile at the same
    // index.
    for (const auto& [channel, tiles] : chamber.tiles) {
      for (const auto& [t, tile] : tiles) {
        const ShiftEstimate estimate = estimateShift(tile, reference.at(t), PeakConstraint{true, 12, 12}, true);
        // Exact equality with the negated motion, so the estimate must land on the integer shift.
        EXPECT_EQ(estimate.shift, -chamber.motion.at(channel)) << "channel " << channel << ", tile " << t;
      }
    }
  }
}

TEST(GroundTruthStitching, BlankCornerTileTakesTheNominalOffsetFromItsNeighbour) {
  // The bottom-right tile shows nothing, so neither of its two pairs can be measured: it is
  // placed one nominal pitch right of its left neighbour, and a warn line names it.
  for (const double noise : {0.0, 0.01}) {
    SyntheticChamberLayout layout;
    layout.grid = TileGrid(4, 3);
    layout.channels = {1};
    layout.noise = noise;
    layout.blank = BlankArea::cornerTile;
    layout.seed = 41;
    const SyntheticChamber chamber = makeSyntheticChamber(layout);
    // The capture is created just before the calibration whose warnings are counted.
    LogCapture capture;
    const auto calibration = calibrate(chamber);
    ASSERT_TRUE(calibration.has_value()) << std::string(calibration.error().begin(), calibration.error().end());
    TilePositions expected = chamber.expectedPositions();
    // 924 = 1024 - 100, one tile width minus the horizontal overlap: tile 0 is expected that far
    // right of tile 1.
    expected[0] = expected.at(1) + cv::Point(924, 0);
    EXPECT_EQ(calibration->positions, expected) << "noise " << noise;
    const auto warnings = warnLines(capture);
    // Exactly one warning, naming tile 0 at column 3, row 2, and the neighbour it was placed from.
    ASSERT_THAT(warnings, SizeIs(1)) << "noise " << noise;
    EXPECT_EQ(warnings[0], L"No usable match for tile 0 (col=3, row=2): placed at the nominal offset from tile 1");
  }
}

TEST(GroundTruthStitching, BlankChamberFallsBackToTheNominalStitch) {
  for (const double noise : {0.0, 0.01}) {
    SyntheticChamberLayout layout;
    layout.grid = TileGrid(3, 2);
    layout.channels = {1, 2};
    layout.noise = noise;
    layout.blank = BlankArea::everything;
    layout.seed = 43;
    const SyntheticChamber chamber = makeSyntheticChamber(layout);
    const ChamberStitcher stitcher = stitcherFor(layout);
    LogCapture capture;
    const auto bestFit = stitcher.stitchBestFit(chamber.tiles, layout.grid);
    ASSERT_TRUE(bestFit.has_value()) << std::string(bestFit.error().begin(), bestFit.error().end());
    const auto warnings = warnLines(capture);
    ASSERT_THAT(warnings, SizeIs(1)) << "noise " << noise;
    // A 3 × 2 grid has 2 × 2 horizontal and 3 × 1 vertical pairs, 7 in all, and on a blank chamber
    // none can be matched.
    EXPECT_EQ(warnings[0], L"Only 0 of 7 tile pairs could be matched: using the nominal tile positions");
    // The fallback must give exactly the nominal stitch, which is checked pixel by pixel below.
    const auto nominal = stitcher.stitchNominal(chamber.tiles, layout.grid);
    ASSERT_TRUE(nominal.has_value());
    for (const std::size_t channel : layout.channels) {
      ASSERT_EQ(bestFit->at(channel).size(), nominal->at(channel).size());
      EXPECT_EQ(cv::norm(bestFit->at(channel).mat(), nominal->at(channel).mat(), cv::NORM_INF), 0.0)
          << "channel " << channel << ", noise " << noise;
    }
  }
}

}  // namespace
}  // namespace Ondara::ImageProcessing
