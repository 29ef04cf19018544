// The three correctors together on a synthetic raw tile, in the order the acquisition applies them:
// dark field, isolated pixels, binning and sum per exposure, then flat field, saturation marks
// and rates.

#include <imageprocessing/DarkFieldCorrectorFactory.h>
#include <imageprocessing/FlatFieldCorrectorFactory.h>
#include <imageprocessing/ImageOperations.h>
#include <imageprocessing/SaturatedPixelsFactory.h>

#include "TestImages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

namespace Ondara::ImageProcessing {
namespace {

using Testing::pixelsOf;

// An odd raw size whose halves OpenCV would round up: the last column and row fall outside
// the binned tile.
constexpr Size RawSize{15, 11};
constexpr Size BinnedSize{RawSize.width / 2, RawSize.height / 2};
constexpr float DarkOffset = 0.02F;
constexpr float HotInDark = 0.3F;
constexpr float HotInRaw = 0.8F;
const double Exposures[] = {0.2, 0.3};  // scene brightness of each exposure
constexpr double CalibrationLevel = 0.4;

/// Illumination fall-off. Being linear, its block means are its values at the block centres and
/// the mean of a pixel's four edge neighbours is its own value, so repaired pixels are exact.
double fallOff(double x, double y) { return 1.0 - 0.02 * x - 0.03 * y; }

const std::vector<Point> HotPixels = {{3, 2}, {8, 3}, {15, 0}};  // the last lies outside
const Point LoneSaturated{4, 5};                                 // in the first exposure only
const std::vector<Point> ClusterA = {{6, 1}, {7, 1}};            // second exposure, one block
const std::vector<Point> ClusterB = {{9, 6}, {10, 6}};           // both exposures, two blocks
const std::vector<Point> ClusterC = {{1, 5}, {2, 6}};            // first exposure, diagonal

class TileCorrection : public ::testing::Test {
 protected:
  static Image darkFrame() {
    Image dark(RawSize, DarkOffset);
    for (const Point& hot : HotPixels) {
      if (hot.x < RawSize.width) {
        dark.setPixel(hot, HotInDark);
      }
    }
    return dark;
  }

  static Image rawFrame(std::size_t exposure) {
    Image raw(RawSize, 0.0);
    for (std::size_t y = 0; y < RawSize.height; ++y) {
      for (std::size_t x = 0; x < RawSize.width; ++x) {
        const double scene = Exposures[exposure] * fallOff(static_cast<double>(x), static_cast<double>(y));
        raw.setPixel({x, y}, static_cast<float>(DarkOffset + scene));
      }
    }
    for (const Point& hot : HotPixels) {
      if (hot.x < RawSize.width) {
        raw.setPixel(hot, HotInRaw);
      }
    }
    std::vector<Point> saturated = ClusterB;
    const auto& own = exposure == 0 ? std::vector<Point>{LoneSaturated, ClusterC[0], ClusterC[1]} : ClusterA;
    saturated.insert(saturated.end(), own.begin(), own.end());
    for (const Point& p : saturated) {
      raw.setPixel(p, 1.0F);
    }
    return raw;
  }

  /// Inverse of the fall-off at each block centre, kept inside [0, 1] as a picture file is.
  static Image calibrationPicture() {
    Image calibration(BinnedSize, 0.0);
    for (std::size_t y = 0; y < BinnedSize.height; ++y) {
      for (std::size_t x = 0; x < BinnedSize.width; ++x) {
        calibration.setPixel({x, y}, static_cast<float>(CalibrationLevel / fallOff(2.0 * x + 0.5, 2.0 * y + 0.5)));
      }
    }
    return calibration;
  }

  static std::set<std::pair<std::size_t, std::size_t>> saturatedBlocks() {
    std::set<std::pair<std::size_t, std::size_t>> blocks;
    for (const auto* cluster : {&ClusterA, &ClusterB, &ClusterC}) {
      for (const Point& p : *cluster) {
        blocks.insert({p.x / 2, p.y / 2});
      }
    }
    return blocks;
  }

  void SetUp() override {
    for (std::size_t exposure = 0; exposure < std::size(Exposures); ++exposure) {
      m_raw.push_back(rawFrame(exposure));
    }
    auto dark = DarkFieldCorrectorFactory().create(darkFrame());
    auto flat = FlatFieldCorrectorFactory().create(calibrationPicture());
    ASSERT_TRUE(dark && flat);
    m_dark = std::move(*dark);
    m_flat = std::move(*flat);
    m_saturated = SaturatedPixelsFactory().create(m_raw, HotPixels);
  }

  std::vector<Image> m_raw;
  std::unique_ptr<IDarkFieldCorrector> m_dark;
  std::unique_ptr<IFlatFieldCorrector> m_flat;
  std::unique_ptr<ISaturatedPixels> m_saturated;
};

TEST_F(TileCorrection, FlatTileWithSaturatedBlocksMarked) {
  Image sum(Size{RawSize.width / 2, RawSize.height / 2}, 0.0);
  for (const Image& raw : m_raw) {
    Image frame(raw);
    auto darkCorrected = m_dark->correct(frame);
    ASSERT_TRUE(darkCorrected);
    auto repaired = m_saturated->fixIsolatedSaturatedPixels(*darkCorrected);
    ASSERT_TRUE(repaired);
    sum.add(binImage(std::move(*repaired)));
  }
  const auto flat = m_flat->correct(sum);
  ASSERT_TRUE(flat);
  const auto marked = m_saturated->markSaturatedPixels(*flat);
  ASSERT_TRUE(marked);

  double calibrationMean = 0;
  for (const auto& row : pixelsOf(calibrationPicture())) {
    for (float value : row) {
      calibrationMean += value;
    }
  }
  calibrationMean /= static_cast<double>(BinnedSize.width * BinnedSize.height);
  EXPECT_NEAR(m_flat->getScaleFactor(), 1.0 / calibrationMean, 1e-6);
  // Every block saw the scene times the fall-off, the calibration undoes the fall-off.
  const double flatValue = (Exposures[0] + Exposures[1]) * CalibrationLevel / calibrationMean;

  const auto blocks = saturatedBlocks();
  ASSERT_EQ(marked->size(), BinnedSize);
  for (std::size_t y = 0; y < BinnedSize.height; ++y) {
    for (std::size_t x = 0; x < BinnedSize.width; ++x) {
      const double expected = blocks.count({x, y}) != 0 ? 1.0 : flatValue;
      EXPECT_NEAR(marked->pixel({x, y}), expected, 1e-5) << "block " << x << ", " << y;
    }
  }

  const double expectedRate =
      100.0 * static_cast<double>(blocks.size()) / static_cast<double>(BinnedSize.width * BinnedSize.height);
  const auto [raw, processed] = m_saturated->getSaturationRates(*marked);
  EXPECT_DOUBLE_EQ(raw, expectedRate);
  EXPECT_DOUBLE_EQ(processed, expectedRate);
}

TEST_F(TileCorrection, SaturationMapHoldsTheClustersOnly) {
  const auto map = m_saturated->markSaturatedPixels(Image(BinnedSize, 0.0));
  ASSERT_TRUE(map);
  const auto blocks = saturatedBlocks();
  for (std::size_t y = 0; y < BinnedSize.height; ++y) {
    for (std::size_t x = 0; x < BinnedSize.width; ++x) {
      EXPECT_EQ(map->pixel({x, y}), blocks.count({x, y}) != 0 ? 1.0 : 0.0) << x << ", " << y;
    }
  }
}

TEST_F(TileCorrection, IsolatedMapHoldsHotAndLoneSaturatedPixels) {
  // On a checkerboard every edge neighbour has the other colour, so a repair flips exactly the
  // isolated pixels.
  Image frame(RawSize, 0.0);
  for (std::size_t y = 0; y < RawSize.height; ++y) {
    for (std::size_t x = 0; x < RawSize.width; ++x) {
      frame.setPixel({x, y}, static_cast<float>((x + y) % 2));
    }
  }
  const Image before(frame);
  ASSERT_TRUE(m_saturated->fixIsolatedSaturatedPixels(frame));
  std::vector<Point> changed;
  for (std::size_t y = 0; y < RawSize.height; ++y) {
    for (std::size_t x = 0; x < RawSize.width; ++x) {
      if (frame.pixel({x, y}) != before.pixel({x, y})) {
        changed.push_back({x, y});
      }
    }
  }
  EXPECT_THAT(changed, ::testing::UnorderedElementsAre(HotPixels[0], HotPixels[1], LoneSaturated));
}

TEST_F(TileCorrection, DarkCorrectionRemovesOffsetAndHotDark) {
  Image frame(m_raw[1]);
  const auto corrected = m_dark->correct(frame);
  ASSERT_TRUE(corrected);
  EXPECT_NEAR(corrected->pixel({0, 0}), Exposures[1] * fallOff(0, 0), 1e-6);
  EXPECT_NEAR(corrected->pixel({14, 10}), Exposures[1] * fallOff(14, 10), 1e-6);
  EXPECT_NEAR(corrected->pixel(HotPixels[0]), HotInRaw - HotInDark, 1e-6);
  EXPECT_NEAR(corrected->pixel(ClusterA[0]), 1.0 - DarkOffset, 1e-6);
}

}  // namespace
}  // namespace Ondara::ImageProcessing
