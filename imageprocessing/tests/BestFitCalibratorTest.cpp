/*
 * Exercises BestFitCalibrator against a FakeMatchDetector whose horizontal and vertical maps hold
 * canned displacements per tile pair, so each expected position can be worked out by hand. The
 * cases cover refused and missing configuration, RANSAC draws that repeat across runs, a single
 * tile, the fall back to a nominal layout when most pairs are unmatched, and errors passed through
 * from the detector or from an empty grid.
 */
#include <imageprocessing/BestFitCalibrator.h>

#include "FakeMatchDetector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace Ondara::ImageProcessing {
namespace {

using ::testing::ElementsAre;
using Testing::FakeMatchDetector;
using Testing::indexTiles;
using ::testing::Pair;

RansacSettings settings(double threshold) {
  RansacSettings configured;
  // A refused configuration fails the current test, but the settings are still returned so the
  // test can carry on.
  EXPECT_TRUE(configured.configure(threshold, 0.99, 0.9).has_value());
  return configured;
}

/// Two tiles side by side whose two measurements disagree beyond a threshold of 1, so the drawn
/// sample decides the result.
std::unique_ptr<FakeMatchDetector> ambiguousDetector() {
  auto detector = std::make_unique<FakeMatchDetector>();
  // Both measurements place tile 0 relative to tile 1 and differ by (1, 2).
  detector->horizontal[{1, 0}] = {cv::Point(90, 1), cv::Point(91, 3)};
  return detector;
}

TEST(BestFitCalibrator, RefusesAnEmptyDetectorAndKeepsThePreviousOne) {
  BestFitCalibrator calibrator;
  ASSERT_TRUE(calibrator.configure(ambiguousDetector(), settings(2)).has_value());
  // The null detector is refused together with its new threshold of 5.
  const auto refused = calibrator.configure(nullptr, settings(5));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), L"Unable to configure BestFitCalibrator.");
  // The expected values belong to the first configuration with threshold 2. Both measurements stay
  // inliers, so the ratio is 1.0 and tile 0 lands at (90, 2), between (90, 1) and (91, 3).
  const auto result = calibrator.calibrate(indexTiles(2), TileGrid(2, 1));
  ASSERT_TRUE(result.has_value());
  EXPECT_THAT(result->positions, ElementsAre(Pair(0, cv::Point(90, 2)), Pair(1, cv::Point(0, 0))));
  EXPECT_DOUBLE_EQ(result->residualSum, 3.0);
  EXPECT_DOUBLE_EQ(result->inlierRatio, 1.0);
}

TEST(BestFitCalibrator, UnconfiguredCalibratorIsAnError) {
  const BestFitCalibrator calibrator;
  const auto result = calibrator.calibrate(indexTiles(2), TileGrid(2, 1));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), L"Unable to calibrate: BestFitCalibrator is not configured.");
}

TEST(BestFitCalibrator, CalibrationDoesNotDependOnEarlierDraws) {
  // With a generator shared by the process, each calibration continued where the previous one
  // (or any other code) left it, and the same chamber came out differently.
  BestFitCalibrator calibrator;
  ASSERT_TRUE(calibrator.configure(ambiguousDetector(), settings(1)).has_value());
  const auto first = calibrator.calibrate(indexTiles(2), TileGrid(2, 1));
  ASSERT_TRUE(first.has_value());
  for (int i = 0; i < 8; ++i) {
    // The positions must not change when the process-wide generator is advanced between runs,
    // whether the calibrator is the reused one or a freshly configured one.
    std::rand();
    BestFitCalibrator other;
    ASSERT_TRUE(other.configure(ambiguousDetector(), settings(1)).has_value());
    for (const BestFitCalibrator* used : {&calibrator, &other}) {
      const auto again = used->calibrate(indexTiles(2), TileGrid(2, 1));
      ASSERT_TRUE(again.has_value());
      EXPECT_EQ(again->positions, first->positions) << "calibration " << i;
    }
  }
}

TEST(BestFitCalibrator, OneTileLiesAtTheOrigin) {
  BestFitCalibrator calibrator;
  // The empty detector matches nothing, yet the lone tile still gets the origin.
  ASSERT_TRUE(calibrator.configure(std::make_unique<FakeMatchDetector>(), settings(2)).has_value());
  const auto result = calibrator.calibrate(indexTiles(1), TileGrid(1, 1));
  ASSERT_TRUE(result.has_value());
  EXPECT_THAT(result->positions, ElementsAre(Pair(0, cv::Point(0, 0))));
}

TEST(BestFitCalibrator, MostlyUnmatchedPairsGiveTheNominalLayout) {
  // 2 x 2 tiles: of the four pairs only {3, 2} was matched.
  auto detector = std::make_unique<FakeMatchDetector>();
  // The single measurement is ignored. Tiles sit on a pitch of 924 by 688, with tile 3 at the
  // origin.
  detector->horizontal[{3, 2}] = {cv::Point(930, 4)};
  BestFitCalibrator calibrator;
  ASSERT_TRUE(calibrator.configure(std::move(detector), settings(2)).has_value());
  const auto result = calibrator.calibrate(indexTiles(4), TileGrid(2, 2));
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->nominalFallback);
  EXPECT_EQ(result->pairCount, 4U);
  EXPECT_EQ(result->unmatchedPairCount, 3U);
  EXPECT_THAT(result->positions, ElementsAre(Pair(0, cv::Point(924, 688)), Pair(1, cv::Point(0, 688)),
                                             Pair(2, cv::Point(924, 0)), Pair(3, cv::Point(0, 0))));
}

TEST(BestFitCalibrator, HalfTheTilePairsUnmatchedStillSolves) {
  auto detector = std::make_unique<FakeMatchDetector>();
  // Tile 2 takes the measurement (930, 4) from tile 3, and tile 0 adds (3, 690) to that, giving
  // (933, 694). Tile 1 then sits 924 to the left of tile 0, at (9, 694).
  detector->horizontal[{3, 2}] = {cv::Point(930, 4)};
  detector->vertical[{2, 0}] = {cv::Point(3, 690)};
  BestFitCalibrator calibrator;
  ASSERT_TRUE(calibrator.configure(std::move(detector), settings(2)).has_value());
  const auto result = calibrator.calibrate(indexTiles(4), TileGrid(2, 2));
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->nominalFallback);
  EXPECT_EQ(result->unmatchedPairCount, 2U);
  // Tile 1 matched nothing: one pitch left of tile 0.
  EXPECT_THAT(result->positions, ElementsAre(Pair(0, cv::Point(933, 694)), Pair(1, cv::Point(9, 694)),
                                             Pair(2, cv::Point(930, 4)), Pair(3, cv::Point(0, 0))));
}

TEST(BestFitCalibrator, MatchFailureAndEmptyGridAreErrors) {
  auto failing = std::make_unique<FakeMatchDetector>();
  // The detector's error text reaches the caller unchanged.
  failing->failure = L"Unable to get reference patch.";
  BestFitCalibrator calibrator;
  ASSERT_TRUE(calibrator.configure(std::move(failing), settings(2)).has_value());
  const auto failed = calibrator.calibrate(indexTiles(2), TileGrid(1, 2));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), L"Unable to get reference patch.");

  // A 0 x 3 grid counts as empty and is refused with its own message.
  const auto empty = calibrator.calibrate(TileImages{}, TileGrid(0, 3));
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), L"Unable to compute tile positions: the tile grid is empty.");
}

}  // namespace
}  // namespace Ondara::ImageProcessing
