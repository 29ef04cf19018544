/*
 * Tests TilePositions on how a requested position and a calibration translation give the scanned
 * position and the file-name position, on the tile base name, and on 32-bit wraparound. With
 * ignore_calib false the scan keeps the request and the file name adds the translation. With it
 * true the scan subtracts the translation and the file name keeps the request.
 */
#include "single_tile/TilePositions.h"

#include <gtest/gtest.h>

#include <limits>

namespace Ondara::Pondrel {
namespace {

using LibKelvoController::ScanPosition;

// Compares each axis separately, and each failure carries the label in what.
void expectPosition(const ScanPosition& actual, const ScanPosition& expected, const char* what) {
  EXPECT_EQ(actual.optics, expected.optics) << what;
  EXPECT_EQ(actual.tray, expected.tray) << what;
  EXPECT_EQ(actual.focus, expected.focus) << what;
}

TEST(TilePositionsTest, FileNamesCarryTheTranslationWhetherTheScanDoesOrNot) {
  // The sum is taken axis by axis, giving {110, 220, 30}.
  const ScanPosition translation = TilePositions::sum({100, 200, 0}, {10, 20, 30});
  const ScanPosition requested{1000, 2000, 50};

  const TilePositions calibrated = TilePositions::of(requested, translation, false);
  expectPosition(calibrated.scan, {1000, 2000, 50}, "scan");
  expectPosition(calibrated.fileName, {1110, 2220, 80}, "file name");

  const TilePositions ignored = TilePositions::of(requested, translation, true);
  // Each axis is the request minus the translation: 1000-110=890, 2000-220=1780, 50-30=20.
  expectPosition(ignored.scan, {890, 1780, 20}, "scan with ignore_calib");
  expectPosition(ignored.fileName, {1000, 2000, 50}, "file name with ignore_calib");
}

TEST(TilePositionsTest, BaseNameCountsChannelsFromOneAndMarksTheSecondScan) {
  const TilePositions positions{{0, 0, 0}, {1110, -2220, 80}};
  // The file-name axes appear as signed integers, so -2220 keeps its minus sign.
  EXPECT_EQ(positions.baseName(2, 0, false), "Tile_1110_-2220_80_CH2_0");
  EXPECT_EQ(positions.baseName(5, 3, true), "Tile_1110_-2220_80_CH5_3_second");
}

TEST(TilePositionsTest, ExtremeOptionValuesWrapInsteadOfOverflowing) {
  const int most = std::numeric_limits<std::int32_t>::max();
  // INT32_MAX plus 1 wraps to INT32_MIN, and subtracting 1 wraps back to INT32_MAX.
  const ScanPosition sum = TilePositions::sum({most, 0, 0}, {1, 0, 0});
  EXPECT_EQ(sum.optics, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(TilePositions::difference(sum, {1, 0, 0}).optics, most);
}

}  // namespace
}  // namespace Ondara::Pondrel
