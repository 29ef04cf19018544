/*
 * Tests the ISaturatedPixels built from raw exposures and a list of hot pixels. A raw pixel at
 * exactly full scale in any exposure is saturated, and so is any hot pixel inside the frame. A
 * saturated pixel with no saturated neighbour, diagonals included, is isolated.
 * fixIsolatedSaturatedPixels repairs isolated pixels in a raw-size tile, in place, with the mean
 * of the four edge neighbours. Saturated pixels with a saturated neighbour go into a half-size
 * binned map instead. markSaturatedPixels copies a binned tile and sets mapped pixels to 1.
 * getSaturationRates gives two percentages over the binned area.
 */
#include <imageprocessing/SaturatedPixelsFactory.h>

#include "TestImages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>

namespace Ondara::ImageProcessing {
namespace {

using ::testing::ElementsAre;
using Testing::pixelsOf;

constexpr float FullScale = 1.0F;                 // camera value 4095
// Only exactly 1.0 counts. One camera step below it does not saturate.
constexpr float BelowFullScale = 4094.0F / 4095;  // camera value 4094

/// A raw frame of 8 x 6 at 0.2 with the given pixels set to value.
Image rawFrame(std::initializer_list<Point> pixels, float value = FullScale) {
  // The background at 0.2 is far below full scale.
  Image frame(Size{8, 6}, 0.2);
  for (const Point& p : pixels) {
    frame.setPixel(p, value);
  }
  return frame;
}

std::unique_ptr<ISaturatedPixels> create(const std::vector<Image>& raw, const std::vector<Point>& hot = {}) {
  return SaturatedPixelsFactory().create(raw, hot);
}

/// The binned saturation map, as marking a blank binned tile shows it.
std::vector<std::vector<float>> saturationMap(const ISaturatedPixels& saturated, Size binned = {4, 3}) {
  // Marking a zero tile sets mapped pixels to 1 and leaves the others at 0, so the result is the
  // map itself. The default 4 x 3 is half of the 8 x 6 raw frame.
  return pixelsOf(*saturated.markSaturatedPixels(Image(binned, 0.0)));
}

/// The isolated map, as repairing a checkerboard shows it: every edge neighbour of a square has
/// the other colour (at the border too, as it is reflected), so exactly the repaired squares flip.
std::vector<Point> repairedPixels(const ISaturatedPixels& saturated, Size raw = {8, 6}) {
  Image board(raw, 0.0);
  for (std::size_t y = 0; y < raw.height; ++y) {
    for (std::size_t x = 0; x < raw.width; ++x) {
      board.setPixel({x, y}, static_cast<float>((x + y) % 2));
    }
  }
  // A deep copy, so before keeps the board as it was after the in-place repair.
  const Image before(board);
  EXPECT_TRUE(saturated.fixIsolatedSaturatedPixels(board));
  std::vector<Point> flipped;
  for (std::size_t y = 0; y < raw.height; ++y) {
    for (std::size_t x = 0; x < raw.width; ++x) {
      if (board.pixel({x, y}) != before.pixel({x, y})) {
        flipped.push_back({x, y});
      }
    }
  }
  return flipped;
}

TEST(SaturatedPixels, LonePixelIsRepairedNotMarked) {
  const auto saturated = create({rawFrame({{5, 3}})});
  EXPECT_THAT(repairedPixels(*saturated), ElementsAre(Point{5, 3}));
  for (const auto& row : saturationMap(*saturated)) {
    EXPECT_THAT(row, ElementsAre(0, 0, 0, 0));
  }

  Image tile(Size{4, 3}, 0.5);
  tile.setPixel({2, 1}, 1.0F);
  // The first rate comes from the map, and no pixel is mapped, so it is 0. The second counts tile
  // pixels at full scale: 1 of 12 gives 100/12 ≈ 8.33 percent.
  const auto [raw, processed] = saturated->getSaturationRates(tile);
  EXPECT_DOUBLE_EQ(raw, 0.0);
  EXPECT_DOUBLE_EQ(processed, 100.0 / 12);
}

TEST(SaturatedPixels, LonePixelOnTheEdgeCountsAsIsolated) {
  // A corner pixel and a right-edge pixel have fewer neighbours and are still repaired.
  const auto saturated = create({rawFrame({{0, 0}, {7, 3}})});
  EXPECT_THAT(repairedPixels(*saturated), ElementsAre(Point{0, 0}, Point{7, 3}));
}

TEST(SaturatedPixels, NeighboursStayInBinnedMap) {
  struct Case {
    const char* name;
    std::vector<Point> pixels;
    std::vector<std::vector<float>> map;
  };
  // A binned cell is the raw position halved. (2, 2) and (3, 2) both fall in (1, 1), while (3, 2)
  // and (4, 2) fall in (1, 1) and (2, 1). The diagonal (5, 1) and (6, 0) touch and map to (2, 0)
  // and (3, 0).
  const Case cases[] = {
      {"pair inside one block", {{2, 2}, {3, 2}}, {{0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}}},
      {"pair across blocks", {{3, 2}, {4, 2}}, {{0, 0, 0, 0}, {0, 1, 1, 0}, {0, 0, 0, 0}}},
      {"diagonal pair", {{5, 1}, {6, 0}}, {{0, 0, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    Image frame(Size{8, 6}, 0.2);
    for (const Point& p : c.pixels) {
      frame.setPixel(p, FullScale);
    }
    const auto saturated = create({frame});
    EXPECT_EQ(saturationMap(*saturated), c.map) << c.name;
    EXPECT_TRUE(repairedPixels(*saturated).empty()) << c.name;
    double marked = 0;
    for (const auto& row : c.map) {
      marked += std::accumulate(row.begin(), row.end(), 0.0);
    }
    const auto rates = saturated->getSaturationRates(Image(Size{4, 3}, 0.0));
    // For the pair across blocks, 2 marked cells of 12 give 16.67 percent. A zero tile has no
    // full-scale pixels, so the second rate is 0.
    EXPECT_DOUBLE_EQ(rates.first, 100.0 * marked / 12) << c.name;
    EXPECT_DOUBLE_EQ(rates.second, 0.0) << c.name;
  }
}

TEST(SaturatedPixels, OnlyFullScaleSaturates) {
  const auto saturated = create({rawFrame({{2, 2}, {3, 2}, {4, 4}}, BelowFullScale)});
  EXPECT_TRUE(repairedPixels(*saturated).empty());
  for (const auto& row : saturationMap(*saturated)) {
    EXPECT_THAT(row, ElementsAre(0, 0, 0, 0));
  }
}

TEST(SaturatedPixels, PixelSaturatedInAnyExposureCounts) {
  // The exposures are merged. (0, 4) and (1, 5) are diagonal neighbours that map together to row
  // 2, column 0. The lone (7, 5) is repaired and left out of the map.
  const auto saturated = create({rawFrame({}), rawFrame({{0, 4}}), rawFrame({{1, 5}, {7, 5}})});
  // (0, 4) and (1, 5) touch across exposures; (7, 5) is alone.
  EXPECT_THAT(repairedPixels(*saturated), ElementsAre(Point{7, 5}));
  EXPECT_THAT(saturationMap(*saturated)[2], ElementsAre(1, 0, 0, 0));
}

TEST(SaturatedPixels, HotPixelsJoinTheMapAndOutsideOnesAreSkipped) {
  // (1, 1) alone is isolated; (6, 3) touches the saturated (6, 4); the others lie outside.
  const auto saturated = create({rawFrame({{6, 4}})}, {{1, 1}, {6, 3}, {8, 0}, {0, 6}, {100, 100}});
  EXPECT_THAT(repairedPixels(*saturated), ElementsAre(Point{1, 1}));
  const auto map = saturationMap(*saturated);
  EXPECT_THAT(map[0], ElementsAre(0, 0, 0, 0));
  EXPECT_THAT(map[1], ElementsAre(0, 0, 0, 1));
  EXPECT_THAT(map[2], ElementsAre(0, 0, 0, 1));
}

TEST(SaturatedPixels, RepairUsesTheEdgeNeighbours) {
  const auto saturated = create({rawFrame({{3, 2}})});
  Image tile(Size{8, 6}, 0.0);
  tile.setPixel({3, 2}, 0.9F);
  tile.setPixel({2, 2}, 0.1F);
  tile.setPixel({4, 2}, 0.2F);
  tile.setPixel({3, 1}, 0.3F);
  tile.setPixel({3, 3}, 0.4F);
  tile.setPixel({2, 1}, 0.8F);  // a corner neighbour plays no part
  const auto repaired = saturated->fixIsolatedSaturatedPixels(tile);
  ASSERT_TRUE(repaired);
  // The repair is (0.1 + 0.2 + 0.3 + 0.4) / 4 = 0.25. It shows in both the returned image and the
  // tile passed in.
  EXPECT_NEAR(repaired->pixel({3, 2}), 0.25, 1e-6);
  EXPECT_NEAR(tile.pixel({3, 2}), 0.25, 1e-6);
}

TEST(SaturatedPixels, MarkingRaisesMappedPixelsAndNegativeOnes) {
  const auto saturated = create({rawFrame({{0, 0}, {1, 0}})});
  Image tile(Size{4, 3}, 0.5);
  tile.setPixel({0, 0}, 0.3F);
  tile.setPixel({3, 2}, -0.1F);
  // The pair (0, 0) and (1, 0) maps to cell (0, 0). The result sets it to 1, raises the negative
  // pixel to 0, keeps 0.5 elsewhere, and leaves the input tile unchanged.
  const auto marked = saturated->markSaturatedPixels(tile);
  ASSERT_TRUE(marked);
  EXPECT_FLOAT_EQ(marked->pixel({0, 0}), 1.0F);
  EXPECT_FLOAT_EQ(marked->pixel({3, 2}), 0.0F);
  EXPECT_FLOAT_EQ(marked->pixel({1, 1}), 0.5F);
  EXPECT_FLOAT_EQ(tile.pixel({0, 0}), 0.3F);
}

TEST(SaturatedPixels, TilesOfTheWrongSizeOrTypeAreRefused) {
  const auto saturated = create({rawFrame({})});
  // Marking needs the binned size, so a raw-size tile is refused. Fixing needs the raw size and
  // the raw type.
  const auto marked = saturated->markSaturatedPixels(Image(Size{8, 6}, 0.5));
  ASSERT_FALSE(marked);
  EXPECT_EQ(marked.error(), L"Incompatible sizes between camera image and saturation map");

  Image binned(Size{4, 3}, 0.5);
  const auto wrongSize = saturated->fixIsolatedSaturatedPixels(binned);
  ASSERT_FALSE(wrongSize);
  EXPECT_EQ(wrongSize.error(), L"Incompatible sizes between camera image and isolated saturation map");

  Image words(cv::Mat(6, 8, CV_16UC1, cv::Scalar(7)));
  const auto wrongType = saturated->fixIsolatedSaturatedPixels(words);
  ASSERT_FALSE(wrongType);
  EXPECT_EQ(wrongType.error(), L"Incompatible types between camera image and isolated saturation map");
}

TEST(SaturatedPixels, OddRawSizeGivesIntegerHalfMap) {
  // A 9 x 7 frame halves to 4 x 3, dropping the odd row and column. (6, 4) and (7, 4) land in (3,
  // 2), and a 5 x 4 tile is refused.
  Image frame(Size{9, 7}, 0.2);
  frame.setPixel({6, 4}, FullScale);
  frame.setPixel({7, 4}, FullScale);
  const auto saturated = create({frame});
  const auto map = saturationMap(*saturated, {4, 3});
  EXPECT_THAT(map[2], ElementsAre(0, 0, 0, 1));
  EXPECT_FALSE(saturated->markSaturatedPixels(Image(Size{5, 4}, 0.0)));
}

// Creating from no raw frames ends the process, and so do frames of differing sizes.
TEST(SaturatedPixelsDeathTest, NoRawFramesEndsProcess) { EXPECT_DEATH(SaturatedPixelsFactory().create({}, {}), ""); }

TEST(SaturatedPixelsDeathTest, RawFramesOfDifferentSizesEndProcess) {
  EXPECT_DEATH(SaturatedPixelsFactory().create({Image(Size{8, 6}, 0.2), Image(Size{8, 4}, 0.2)}, {}), "");
}

}  // namespace
}  // namespace Ondara::ImageProcessing
