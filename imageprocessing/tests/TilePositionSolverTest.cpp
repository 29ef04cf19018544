/*
 * Exercises the tile position solver piece by piece: checking and counting RANSAC settings, the
 * RANSAC run itself, building and solving the per-axis linear system, truncating to pixel
 * positions, scoring, and measuring relative positions with a scripted match detector. Most
 * runRansac tests build true positions with jitteredPositions, turn them into exact measurements
 * through exactDetector and measure, and expect the solver to give those positions back. Each
 * RANSAC test seeds its own RansacGenerator with ransacSeed. Where a test needs to know which
 * measurement was drawn, a second generator with the same seed replays the draws. LogCapture
 * checks what the solver logs.
 */
#include <imageprocessing/TilePositionSolver.h>

#include "FakeMatchDetector.h"
#include "LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <limits>

namespace Ondara::ImageProcessing {
namespace {

using ::testing::ElementsAre;
using Testing::exactDetector;
using Testing::FakeMatchDetector;
using Testing::indexTiles;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using TestSupport::LogCapture;

// Returns the settings even when configure refuses the values, so a bad combination records a test
// failure here while the caller goes on with settings that, as RefusesOutOfRangeValuesInOrder
// shows, keep nothing of the refused values.
RansacSettings settings(double threshold, double probability, double ratio) {
  RansacSettings configured;
  EXPECT_TRUE(configured.configure(threshold, probability, ratio).has_value());
  return configured;
}

/// Positions of a jittered grid with a pitch of (924, 688), tile n - 1 at the origin.
std::vector<cv::Point> jitteredPositions(const TileGrid& grid, std::uint64_t seed) {
  // The same seed gives the same positions, so each test's truth is reproducible; uniform(-8, 9)
  // yields whole pixels in [-8, 8], which keeps offsets off exact multiples of the pitch.
  cv::RNG rng(seed);
  std::vector<cv::Point> positions(grid.tileCount());
  for (std::size_t t = 0; t < grid.tileCount(); ++t) {
    const TileCell cell = grid.cellOf(t);
    positions[t] = cv::Point(static_cast<int>(cell.column) * 924 + rng.uniform(-8, 9),
                             static_cast<int>(cell.row) * 688 + rng.uniform(-8, 9));
  }
  // Shifting by the last tile puts it at (0, 0), where runRansac places its last tile, so results
  // compare with these positions directly.
  const cv::Point origin = positions.back();
  for (cv::Point& position : positions) {
    position -= origin;
  }
  return positions;
}

// A failed measurement is reported through EXPECT_TRUE and replaced by empty measurements, so the
// calling test fails instead of reading an error as a value.
RelativePositions measure(const FakeMatchDetector& detector, const TileGrid& grid) {
  const auto measured = computeRelativePositions(detector, indexTiles(grid.tileCount()), grid);
  EXPECT_TRUE(measured.has_value());
  return measured.value_or(RelativePositions{});
}

// Two measurements of tile 1 against tile 0 that differ by 1 in x and by 2 in y: within a
// threshold of 2 they agree, within 1 they do not, which the two-tile tests rely on.
RelativePositions twoTileMeasurements() {
  return RelativePositions{{1, {RelativePosition{1, 0, {90, 1}}, RelativePosition{1, 0, {91, 3}}}}};
}

// Threshold is checked before inlier probability, and that before inlier ratio: a case with
// several bad values reports only the first, as {2, -0.1, -0.1} and {0, 1.5, 1.5} show. A
// threshold of 0 is refused, and a refused call leaves threshold at its default 0.0.
TEST(RansacSettings, RefusesOutOfRangeValuesInOrder) {
  struct Case {
    double threshold, probability, ratio;
    const wchar_t* error;
  };
  for (const Case& c : {Case{0, 0.99, 0.9, L"Cannot configure RANSAC: invalid threshold."},
                        Case{2, 1.5, 0.9, L"Cannot configure RANSAC: invalid inlier probability."},
                        Case{2, -0.1, -0.1, L"Cannot configure RANSAC: invalid inlier probability."},
                        Case{2, 0.99, -0.1, L"Cannot configure RANSAC: invalid inlier ratio."},
                        Case{0, 1.5, 1.5, L"Cannot configure RANSAC: invalid threshold."}}) {
    RansacSettings ransac;
    const auto result = ransac.configure(c.threshold, c.probability, c.ratio);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(ransac.threshold, 0.0) << "nothing is stored";
  }
  RansacSettings ransac;
  ASSERT_TRUE(ransac.configure(2, 0.99, 0.9).has_value());
  EXPECT_EQ(ransac.threshold, 2.0);
  EXPECT_EQ(ransac.inlierProbability, 0.99);
  EXPECT_EQ(ransac.inlierRatio, 0.9);
}

// The counts follow log(1 - probability) / log(1 - ratio^tiles), brought to a whole number and
// clamped to at least 1 and at most maxRansacIterations. For example, 0.99, 0.5 and 4 tiles give
// -4.605 / log(0.9375) = -4.605 / -0.0645, about 71.4, hence 71. A probability of 1 or a ratio of
// 0 makes the estimate infinite, which the cap catches.
TEST(RansacIterations, CountIsBoundedToOneAndTheCap) {
  struct Case {
    double probability, ratio;
    std::size_t tiles;
    std::uint64_t iterations;
  };
  for (const Case& c :
       {Case{0.99, 0.9, 6, 6}, Case{0.99, 0.5, 4, 71}, Case{0.5, 0.99, 4, 1},  // the estimate rounds to 0
        Case{0.0, 0.0, 4, 1},                                                  // 0 / 0
        Case{1.0, 0.9, 4, maxRansacIterations},                                // infinite
        Case{0.99, 0.0, 4, maxRansacIterations},                               // infinite
        Case{0.99, 0.9, 192, maxRansacIterations}}) {                          // about 2.7e9
    EXPECT_EQ(ransacIterationCount(settings(2, c.probability, c.ratio), c.tiles), c.iterations)
        << c.probability << " " << c.ratio << " " << c.tiles;
  }
}

// Whichever measurement is drawn, the other lies within 2 on each axis (y differs by exactly 2),
// so both become inliers and the refit averages them. Each is then 0.5 + 1 away over the two axes,
// summing to 3.0.
TEST(RunRansac, TwoTilesWithinThresholdAverageTheirMeasurements) {
  RansacGenerator generator(ransacSeed);
  const auto result = runRansac(settings(2, 0.99, 0.9), twoTileMeasurements(), 2, generator);
  ASSERT_TRUE(result.has_value()) << std::string(result.error().begin(), result.error().end());
  // (90.5, 2.0) truncates to (90, 2).
  EXPECT_THAT(result->positions, ElementsAre(cv::Point(90, 2), cv::Point(0, 0)));
  EXPECT_DOUBLE_EQ(result->residualSum, 3.0);
  EXPECT_DOUBLE_EQ(result->inlierRatio, 1.0);
}

// With threshold 1 the other measurement is 2 off in y and drops out, so the result is exactly the
// drawn one; firstDraw replays the first draw modulo the two measurements to know which. The
// residual sum still counts the outlier: 0 + (1 + 2) = 3.0, with one inlier of two.
TEST(RunRansac, TwoTilesBeyondThresholdKeepTheFirstDrawnMeasurement) {
  RansacGenerator generator(ransacSeed);
  RansacGenerator firstDraw(ransacSeed);
  const std::size_t drawn = firstDraw() % 2;
  const auto result = runRansac(settings(1, 0.99, 0.9), twoTileMeasurements(), 2, generator);
  ASSERT_TRUE(result.has_value());
  const cv::Point expected = twoTileMeasurements().at(1)[drawn].offset;
  EXPECT_THAT(result->positions, ElementsAre(expected, cv::Point(0, 0)));
  EXPECT_DOUBLE_EQ(result->residualSum, 3.0);
  EXPECT_DOUBLE_EQ(result->inlierRatio, 0.5);
}

// One tile needs no measurements, sits at the origin and reports an inlier ratio of 1.0; zero
// tiles is refused with an error.
TEST(RunRansac, OneTileLiesAtTheOriginAndAnEmptyGridIsAnError) {
  RansacGenerator generator(ransacSeed);
  const auto single = runRansac(settings(2, 0.99, 0.9), {}, 1, generator);
  ASSERT_TRUE(single.has_value());
  EXPECT_THAT(single->positions, ElementsAre(cv::Point(0, 0)));
  EXPECT_DOUBLE_EQ(single->inlierRatio, 1.0);

  const auto empty = runRansac(settings(2, 0.99, 0.9), {}, 0, generator);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), L"Unable to compute tile positions: the tile grid is empty.");
}

TEST(RunRansac, IntegerOffsetsGiveExactPositions) {
  // Single-precision normal equations and plain truncation put about a quarter of the tiles one
  // pixel off (923.99997 becomes 923).
  for (const TileGrid grid : {TileGrid(8, 6), TileGrid(4, 3), TileGrid(3, 7)}) {
    // For three grid shapes and three seeds each, the exact detector gives two identical offsets
    // per pair, so only rounding can move a tile, and the residual sum must be 0.
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
      const std::vector<cv::Point> truth = jitteredPositions(grid, seed);
      const RelativePositions measured = measure(exactDetector(truth, grid.columns, grid.rows), grid);
      RansacGenerator generator(ransacSeed);
      const auto result = runRansac(settings(2, 0.99, 0.9), measured, grid.tileCount(), generator);
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result->positions, truth) << grid.columns << "x" << grid.rows << " seed " << seed;
      EXPECT_DOUBLE_EQ(result->residualSum, 0.0);
    }
  }
}

TEST(RunRansac, UnmeasurablePairIsRejectedAsOutliers) {
  const TileGrid grid(3, 2);
  const std::vector<cv::Point> truth = jitteredPositions(grid, 7);
  FakeMatchDetector detector = exactDetector(truth, grid.columns, grid.rows);
  // Tile 4 (top row, middle) measures its right neighbour, tile 3, as nonsense; its lower
  // neighbour still links it.
  detector.horizontal[{4, 3}] = {cv::Point(894, -20), cv::Point(894, -20)};
  // A 3 by 2 grid has 7 neighbour pairs of two measurements each, 14 in all. The two nonsense ones
  // for pair {4, 3} must be the only outliers, so the ratio is 12 / 14 and the positions still
  // equal the truth.
  RansacGenerator generator(ransacSeed);
  const auto result = runRansac(settings(2, 0.99, 0.9), measure(detector, grid), grid.tileCount(), generator);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->positions, truth);
  EXPECT_DOUBLE_EQ(result->inlierRatio, 12.0 / 14.0);
}

TEST(RunRansac, EdgeTilesWithoutTheirOwnMeasurementArePlacedThroughTheirOtherNeighbour) {
  // Samples drew only from a tile's own measurements (those against its right and lower
  // neighbours), so a bottom-row tile whose right pair was unmeasurable, or a right-column tile
  // whose lower pair was, had nothing to be placed from.
  const TileGrid grid(4, 3);
  const std::vector<cv::Point> truth = jitteredPositions(grid, 5);
  // The bottom-row case erases the horizontal pairs {1, 0}, {2, 1} and {3, 2}, the right-column
  // case the vertical pairs {4, 0} and {8, 4}; in both the truth must come back exactly.
  for (const bool bottomRow : {true, false}) {
    FakeMatchDetector detector = exactDetector(truth, grid.columns, grid.rows);
    if (bottomRow) {
      for (const std::size_t t : {1U, 2U, 3U}) {
        detector.horizontal.erase({t, t - 1});
      }
    } else {
      for (const std::size_t t : {4U, 8U}) {
        detector.vertical.erase({t, t - 4});
      }
    }
    RansacGenerator generator(ransacSeed);
    const auto result = runRansac(settings(2, 0.99, 0.9), measure(detector, grid), grid.tileCount(), generator);
    ASSERT_TRUE(result.has_value()) << std::string(result.error().begin(), result.error().end());
    EXPECT_EQ(result->positions, truth) << (bottomRow ? "bottom row" : "right column");
  }
}

// In a fully measured 3 by 2 grid every tile but 0 owns measurements, because tile 0 is never the
// searching tile. The plan therefore lists tiles 1 to 5 in order, each with all of its own
// measurements as links.
TEST(PlanSpanningSamples, KeepsTheOrderOfTileIndicesWhenEveryPairIsMeasured) {
  const TileGrid grid(3, 2);
  const RelativePositions measured = measure(exactDetector(jitteredPositions(grid, 2), 3, 2), grid);
  const auto plan = planSpanningSamples(measured, grid.tileCount());
  ASSERT_TRUE(plan.has_value());
  ASSERT_THAT(*plan, SizeIs(5));
  for (std::size_t i = 0; i < plan->size(); ++i) {
    EXPECT_EQ((*plan)[i].tile, i + 1);
    EXPECT_EQ((*plan)[i].links.size(), measured.at(i + 1).size());
  }
}

TEST(AddNominalLinks, LinksEachUnmatchedGroupToANeighbourAndSaysSo) {
  const TileGrid grid(3, 2);
  FakeMatchDetector detector = exactDetector(jitteredPositions(grid, 4), 3, 2);
  // Tile 0 (bottom right) matched nothing; tiles 2 and 5 (the left column) only each other.
  detector.horizontal.erase({1, 0});
  detector.vertical.erase({3, 0});
  detector.horizontal.erase({2, 1});
  detector.horizontal.erase({5, 4});
  RelativePositions measured = measure(detector, grid);
  // The erasures leave the pairs {1, 0}, {3, 0}, {2, 1} and {5, 4} unmeasured, four in all.
  // addNominalLinks adds one link per cut-off group, two here, at the given pitch, filed under the
  // searching tile of the pair it fills, so two pairs stay unmeasured afterwards.
  EXPECT_THAT(unmatchedPairs(measured, grid), SizeIs(4));
  LogCapture capture;
  EXPECT_EQ(addNominalLinks(measured, grid, cv::Size(924, 688)), 2U);
  // Tile 0 one pitch right of tile 1; tile 2 one pitch left of tile 1.
  EXPECT_EQ(measured.at(1).back().referenceIndex, 0U);
  EXPECT_EQ(measured.at(1).back().offset, cv::Point(924, 0));
  EXPECT_EQ(measured.at(2).back().referenceIndex, 1U);
  EXPECT_EQ(measured.at(2).back().offset, cv::Point(924, 0));
  EXPECT_THAT(capture.messagesStartingWith(L"No usable match for tile "),
              ElementsAre(L"No usable match for tile 0 (col=2, row=1): placed at the nominal offset from tile 1",
                          L"No usable match for tile 2 (col=0, row=1): placed at the nominal offset from tile 1"));
  EXPECT_THAT(unmatchedPairs(measured, grid), SizeIs(2));
}

TEST(RunRansac, IterationCapIsLoggedAndStillSolves) {
  // 16 by 12 is 192 tiles, for which the estimate is about 2.7e9; the solver must log this once,
  // run the cap of 10000 hypotheses and still find the exact truth.
  const TileGrid grid(16, 12);
  const std::vector<cv::Point> truth = jitteredPositions(grid, 11);
  const RelativePositions measured = measure(exactDetector(truth, grid.columns, grid.rows), grid);
  LogCapture capture;
  RansacGenerator generator(ransacSeed);
  const auto result = runRansac(settings(2, 0.99, 0.9), measured, grid.tileCount(), generator);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->positions, truth);
  const auto lines = capture.messagesStartingWith(L"RANSAC would need ");
  ASSERT_THAT(lines, SizeIs(1));
  // Only the text from " iterations for " on is compared, so the test does not depend on how the
  // large estimate is printed.
  EXPECT_EQ(lines[0].substr(lines[0].find(L" iterations for ")), L" iterations for 192 tiles; running 10000");
}

TEST(RunRansac, ZeroEstimateStillRunsOneHypothesis) {
  RansacGenerator generator(ransacSeed);
  // With probability 0.5 and ratio 0.99 the estimate for two tiles is 0.693 / 3.91, about 0.18,
  // which becomes 0; one hypothesis is still drawn and its refit averages both measurements.
  const auto result = runRansac(settings(2, 0.5, 0.99), twoTileMeasurements(), 2, generator);
  ASSERT_TRUE(result.has_value());
  EXPECT_THAT(result->positions, ElementsAre(cv::Point(90, 2), cv::Point(0, 0)));
}

TEST(RunRansac, MeasurementsThatDoNotLinkEveryTileAreAnError) {
  // Tile 2 has no measurement at all: nothing places it.
  const RelativePositions measured{{1, {RelativePosition{1, 0, {90, 0}}}}};
  RansacGenerator generator(ransacSeed);
  // Three tiles and one measurement between tiles 1 and 0 leave no path to tile 2, so runRansac
  // refuses with an error.
  const auto result = runRansac(settings(2, 0.99, 0.9), measured, 3, generator);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), L"Unable to compute tile positions: the measurements do not link every tile.");
}

TEST(SolveLinearSystem, SingularSystemIsAnError) {
  // Tiles 0 and 1 are linked to each other but not to the fixed tile 2: every solution of the
  // normal equations used to come out as (0, 0).
  const LinearSystem system = buildLinearSystem(2, {RelativePosition{1, 0, {90, 3}}});
  const auto solution = solveLinearSystem(system);
  ASSERT_FALSE(solution.has_value());
  EXPECT_EQ(solution.error(), L"Unable to solve tile positions: the system is singular.");
}

TEST(SolveLinearSystem, IntegerSolutionsComeOutExact) {
  // x0 - x1 = 924, x1 = 917 and x0 = 1841 are consistent, giving x1 = 917 and x0 = 1841; in y, -7,
  // 5 and -2 give y1 = 5 and y0 = -2. The solution is double precision and stacks x0, x1, y0, y1.
  const LinearSystem system = buildLinearSystem(
      2, {RelativePosition{1, 0, {924, -7}}, RelativePosition{2, 1, {917, 5}}, RelativePosition{2, 0, {1841, -2}}});
  const auto solution = solveLinearSystem(system);
  ASSERT_TRUE(solution.has_value());
  ASSERT_EQ(solution->type(), CV_64FC1);
  const cv::Mat& x = solution->mat();
  EXPECT_EQ(x.at<double>(0, 0), 1841.0);
  EXPECT_EQ(x.at<double>(1, 0), 917.0);
  EXPECT_EQ(x.at<double>(2, 0), -2.0);
  EXPECT_EQ(x.at<double>(3, 0), 5.0);
}

TEST(BuildLinearSystem, StatesReferenceMinusSearchPerAxis) {
  // Unknowns are ordered x0, x1, y0, y1, and each measurement gives one row per axis, x rows
  // first. {1, 0, (90, 1)} becomes x0 - x1 = 90 and y0 - y1 = 1: the reference's coordinate minus
  // the search tile's. Tile 2 has no column, so {2, 1, (80, -2)} keeps only the +1 for tile 1. The
  // matrices are single precision.
  const LinearSystem system = buildLinearSystem(2, {RelativePosition{1, 0, {90, 1}}, RelativePosition{2, 1, {80, -2}}});
  const cv::Mat expectedA = (cv::Mat_<float>(4, 4) << 1, -1, 0, 0,  //
                             0, 1, 0, 0,                            //
                             0, 0, 1, -1,                           //
                             0, 0, 0, 1);
  const cv::Mat expectedB = (cv::Mat_<float>(4, 1) << 90, 80, 1, -2);
  EXPECT_EQ(cv::norm(system.a.mat(), expectedA, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(system.b.mat(), expectedB, cv::NORM_INF), 0.0);
}

TEST(ToTilePositions, TruncatesTowardZero) {
  // With 3 tiles the column holds x0, x1, y0, y1 = -0.7, 90.5, -1.2, 2.0. Truncating toward zero
  // gives (0, -1) and (90, 2), and the last tile is appended at (0, 0).
  const cv::Mat solution = (cv::Mat_<double>(4, 1) << -0.7, 90.5, -1.2, 2.0);
  EXPECT_THAT(toTilePositions(Image(solution), 3), ElementsAre(cv::Point(0, -1), cv::Point(90, 2), cv::Point(0, 0)));
}

TEST(ScoreSolution, CountsInliersPerAxisAndSumsEveryResidual) {
  // The one-tile solution is (90, 1). Residuals are summed absolute axis errors: 0, 1 + 2 = 3 and
  // 2 + 0 = 2, total 5. A measurement is an inlier only if both axes are within the threshold of
  // 1, so (91, 3), good in x, fails on y, and only (90, 1) remains.
  const cv::Mat solution = (cv::Mat_<double>(2, 1) << 90.0, 1.0);
  const std::vector<RelativePosition> measured{RelativePosition{1, 0, {90, 1}}, RelativePosition{1, 0, {91, 3}},
                                               RelativePosition{1, 0, {92, 1}}};
  const RansacHypothesis hypothesis = scoreSolution(settings(1, 0.99, 0.9), Image(solution), measured);
  ASSERT_THAT(hypothesis.inliers, SizeIs(1));
  EXPECT_EQ(hypothesis.inliers[0].offset, cv::Point(90, 1));
  EXPECT_DOUBLE_EQ(hypothesis.residualSum, 0.0 + 3.0 + 2.0);
  EXPECT_DOUBLE_EQ(hypothesis.inlierRatio, 1.0 / 3.0);
}

TEST(ComputeRelativePositions, MeasuresHorizontalPairsThenVerticalOnes) {
  // A 3 by 2 grid has the horizontal pairs {1, 0}, {2, 1}, {4, 3} and {5, 4} and the vertical
  // pairs {3, 0}, {4, 1} and {5, 2}, two measurements each: 14 in all. They are filed under the
  // searching tile, so tile 0 has none, tiles 1 to 3 have two, and tiles 4 and 5, in two pairs
  // each, have four.
  const TileGrid grid(3, 2);
  const std::vector<cv::Point> truth = jitteredPositions(grid, 3);
  LogCapture capture;
  const RelativePositions measured = measure(exactDetector(truth, 3, 2), grid);
  EXPECT_THAT(flattenRelativePositions(measured), SizeIs(14));
  EXPECT_EQ(measured.count(0), 0U);
  for (const std::size_t t : {1U, 2U, 3U}) {
    EXPECT_THAT(measured.at(t), SizeIs(2)) << t;
  }
  for (const std::size_t t : {4U, 5U}) {
    EXPECT_THAT(measured.at(t), SizeIs(4)) << t;
  }
  // Tile 4: horizontal pair {4, 3} first, then vertical pair {4, 1}.
  EXPECT_EQ(measured.at(4)[0].referenceIndex, 3U);
  EXPECT_EQ(measured.at(4)[2].referenceIndex, 1U);

  const auto lines = capture.messagesStartingWith(L"Relative position: ");
  ASSERT_THAT(lines, SizeIs(14));
  // The logged offset is the reference position minus the search position, the same sign that
  // exactDetector scripts.
  const cv::Point first = truth[0] - truth[1];
  // The first pair {1, 0} lies in cells 4 and 5.
  EXPECT_EQ(lines[0], L"Relative position: search_idx=4, ref_idx=5, dx=" + std::to_wstring(first.x) + L", dy=" +
                          std::to_wstring(first.y));
}

TEST(ComputeRelativePositions, MatchingOnAPoolKeepsTheOrderOfMeasuring) {
  const TileGrid grid(4, 3);
  const FakeMatchDetector detector = exactDetector(jitteredPositions(grid, 6), 4, 3);
  LogCapture serialLog;
  const auto serial = computeRelativePositions(detector, indexTiles(12), grid);
  const auto serialLines = serialLog.messagesStartingWith(L"Relative position: ");
  ASSERT_TRUE(serial.has_value());
  // A pool of three workers must give, on each of three runs, the same log lines and the same
  // measurements in the same order as the serial call. A missing tile must still be reported when
  // matching runs on the pool.
  TaskPool pool(3);
  for (int run = 0; run < 3; ++run) {
    LogCapture pooledLog;
    const auto pooled = computeRelativePositions(detector, indexTiles(12), grid, pool);
    ASSERT_TRUE(pooled.has_value());
    EXPECT_EQ(pooledLog.messagesStartingWith(L"Relative position: "), serialLines);
    const auto all = flattenRelativePositions(*pooled);
    const auto expected = flattenRelativePositions(*serial);
    ASSERT_EQ(all.size(), expected.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      EXPECT_EQ(all[i].offset, expected[i].offset) << i;
      EXPECT_EQ(all[i].referenceIndex, expected[i].referenceIndex) << i;
    }
  }
  TileImages tiles = indexTiles(12);
  tiles.erase(6);
  const auto missing = computeRelativePositions(detector, tiles, grid, pool);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), L"Missing tile '6'.");
}

TEST(ComputeRelativePositions, MatchFailureAndMissingTileAreErrors) {
  FakeMatchDetector failing;
  failing.failure = L"Unable to get search patch.";
  // The detector's error text is passed through unchanged. A missing tile is reported by its index
  // even with a detector that has nothing scripted.
  const auto failed = computeRelativePositions(failing, indexTiles(4), TileGrid(2, 2));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), L"Unable to get search patch.");

  TileImages tiles = indexTiles(4);
  tiles.erase(2);
  const auto missing = computeRelativePositions(FakeMatchDetector{}, tiles, TileGrid(2, 2));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), L"Missing tile '2'.");
}

TEST(SampleRelativePositions, TakesOneMeasurementPerEntryByDraw) {
  const RelativePositions measured{
      {1, {RelativePosition{1, 0, {1, 0}}, RelativePosition{1, 0, {2, 0}}}},
      {2, {RelativePosition{2, 1, {3, 0}}, RelativePosition{2, 1, {4, 0}}, RelativePosition{2, 0, {5, 0}}}}};
  RansacGenerator generator(ransacSeed);
  RansacGenerator draws(ransacSeed);
  // The plan entries are tiles 1 and 2. Sampling takes, per entry in plan order, the measurement
  // at the next draw modulo the entry's count, which the twin generator draws replays: modulo 2
  // for tile 1, then modulo 3 for tile 2.
  const auto plan = planSpanningSamples(measured, 3);
  ASSERT_TRUE(plan.has_value());
  const auto sample = sampleRelativePositions(*plan, generator);
  ASSERT_THAT(sample, SizeIs(2));
  EXPECT_EQ(sample[0].offset, measured.at(1)[draws() % 2].offset);
  EXPECT_EQ(sample[1].offset, measured.at(2)[draws() % 3].offset);
}

}  // namespace
}  // namespace Ondara::ImageProcessing
