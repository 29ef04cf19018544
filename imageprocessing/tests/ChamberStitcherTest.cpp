/*
 * Checks ChamberStitcher, which is configured from StitchingSettings and turns per-channel tile
 * maps into one stitched image per channel. It places tiles either on the nominal grid or at
 * positions found by best-fit matching. The tiles are synthetic: each pixel value encodes its
 * channel, its tile and its position, so any pixel of a stitched image can be traced back to its
 * source tile. The cases cover layout validation, a missing reference channel, where the seams
 * fall, composer failures, configure calls that fail part-way and keep the steps applied before
 * the failure, and the progress log.
 */
#include <imageprocessing/ChamberStitcher.h>

#include "LogCapture.h"
#include "SyntheticChamber.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace Ondara::ImageProcessing {
namespace {

using LibKelvoController::StitchingSettings;
using ::testing::ElementsAre;
using ::testing::Key;
using Testing::makeSyntheticChamber;
using Testing::SyntheticChamberLayout;
using TestSupport::LogCapture;
using TestSupport::LoggedLine;

/// Settings for tiles of 100 x 80 with overlaps of 10 (horizontal) and 20 (vertical).
StitchingSettings smallTileSettings() {
  StitchingSettings settings;
  settings.tileWidth = 100;
  settings.tileHeight = 80;
  settings.overlapHorizontal = 10;
  settings.overlapVertical = 20;
  settings.refWindowWidth12 = 4;
  settings.refWindowHeight12 = 20;
  settings.searchWidth12 = 4;
  settings.searchHeight12 = 4;
  settings.refWindowWidthAB = 20;
  settings.refWindowHeightAB = 10;
  settings.searchWidthAB = 4;
  settings.searchHeightAB = 4;
  settings.ransacThreshold = 2;
  settings.ransacDesiredInlierProbability = 0.99;
  settings.ransacEstimatedInlierRatio = 0.9;
  settings.referenceChannel = 1;
  return settings;
}

Image markedTile(std::size_t channel, std::size_t t, int width, int height) {
  cv::Mat m(height, width, CV_32FC1);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Channel steps of 0.1, tile steps of 0.01 and a pixel term below 8000/1048576 (about
      // 0.0076) keep the values of 100 x 80 tiles distinct, as long as a channel has no more than
      // ten tiles.
      m.at<float>(y, x) = 0.1F * static_cast<float>(channel) + 0.01F * static_cast<float>(t) +
                          static_cast<float>(y * width + x) / 1048576.0F;
    }
  }
  return Image(m);
}

ChannelTiles markedTiles(std::initializer_list<std::size_t> channels, std::size_t count, int width = 100,
                         int height = 80) {
  // Every listed channel gets tiles 0 to count-1, all of the same size.
  ChannelTiles tiles;
  for (const std::size_t channel : channels) {
    for (std::size_t t = 0; t < count; ++t) {
      tiles[channel].emplace(t, markedTile(channel, t, width, height));
    }
  }
  return tiles;
}

ChamberStitcher configured(const StitchingSettings& settings) {
  ChamberStitcher stitcher;
  const auto done = stitcher.configure(settings);
  // The stitcher is returned even when configuration fails, so the failure is recorded and the
  // caller still runs.
  EXPECT_TRUE(done.has_value()) << std::string(done.error().begin(), done.error().end());
  return stitcher;
}

// Takes x before y, unlike cv::Mat::at, which takes the row first.
float at(const Image& image, int x, int y) { return image.mat().at<float>(y, x); }

TEST(ChamberStitcher, LayoutMustMatchTheGridInEveryChannel) {
  const ChamberStitcher stitcher = configured(smallTileSettings());
  ChannelTiles tiles = markedTiles({1, 3}, 6);
  // Channel 1 stays complete, so the error names channel 3 and the grid. Both stitching paths
  // report the layout the same way.
  tiles[3].erase(5);
  const std::wstring expected = L"Invalid layout, received '5' tiles, expected '3x2' on channel '3'";
  EXPECT_EQ(stitcher.stitchBestFit(tiles, TileGrid(3, 2)).error(), expected);
  EXPECT_EQ(stitcher.stitchNominal(tiles, TileGrid(3, 2)).error(), expected);
}

TEST(ChamberStitcher, TileIndicesOtherThanTheGridsAreRefused) {
  const ChamberStitcher stitcher = configured(smallTileSettings());
  ChannelTiles tiles = markedTiles({1}, 4);
  tiles[1].erase(1);
  // The count is still four, but index 7 replaces index 1, so the missing index is what gets
  // reported.
  tiles[1].emplace(7, markedTile(1, 7, 100, 80));
  EXPECT_EQ(stitcher.stitchNominal(tiles, TileGrid(2, 2)).error(), L"Invalid layout, missing tile '1' on channel '1'");
  EXPECT_EQ(stitcher.stitchBestFit(tiles, TileGrid(2, 2)).error(), L"Invalid layout, missing tile '1' on channel '1'");
}

TEST(ChamberStitcher, EmptyGridIsRefused) {
  const ChamberStitcher stitcher = configured(smallTileSettings());
  // The empty grid is reported even though channel 1 holds no tiles either.
  EXPECT_EQ(stitcher.stitchBestFit(ChannelTiles{{1, {}}}, TileGrid(0, 2)).error(),
            L"Invalid layout, empty tile grid '0x2'");
  EXPECT_EQ(stitcher.stitchNominal(ChannelTiles{}, TileGrid(3, 0)).error(), L"Invalid layout, empty tile grid '3x0'");
}

TEST(ChamberStitcher, MissingReferenceChannelIsAnError) {
  const ChamberStitcher stitcher = configured(smallTileSettings());
  // The two paths word the missing reference channel differently. Channels 0 and 2 alone do not
  // include reference channel 1.
  EXPECT_EQ(stitcher.stitchBestFit(ChannelTiles{}, TileGrid(2, 2)).error(),
            L"Unable to perform bestfit stitching: cannot find reference channel.");
  EXPECT_EQ(stitcher.stitchNominal(ChannelTiles{}, TileGrid(2, 2)).error(),
            L"Unable to perform nominal stitching: missing reference channel.");
  EXPECT_EQ(stitcher.stitchNominal(markedTiles({0, 2}, 4), TileGrid(2, 2)).error(),
            L"Unable to perform nominal stitching: missing reference channel.");
}

TEST(ChamberStitcher, UnconfiguredStitcherCannotFindBestFitPositions) {
  const ChamberStitcher stitcher;
  // Without configure, the best-fit path reports the calibrator's own error.
  const auto result = stitcher.stitchBestFit(markedTiles({0}, 2), TileGrid(2, 1));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), L"Unable to calibrate: BestFitCalibrator is not configured.");
}

TEST(ChamberStitcher, NominalPositionsFollowTheGrid) {
  const ChannelTiles tiles = markedTiles({1, 4}, 4);
  const auto stitched = configured(smallTileSettings()).stitchNominal(tiles, TileGrid(2, 2));
  ASSERT_TRUE(stitched.has_value());
  ASSERT_THAT(*stitched, ElementsAre(Key(1), Key(4)));
  for (const std::size_t channel : {1U, 4U}) {
    const Image& image = stitched->at(channel);
    // Width is 2 x 100 - 10 = 190 and height is 2 x 80 - 20 = 140. Tiles are placed in reverse
    // index order, so tile 3 is at the top left.
    ASSERT_EQ(image.size(), (Size{190, 140}));
    const TileImages& channelTiles = tiles.at(channel);
    // Tile 3 at (0, 0), tile 2 at (90, 0), tile 1 at (0, 60), tile 0 at (90, 60).
    EXPECT_EQ(at(image, 0, 0), at(channelTiles.at(3), 0, 0));
    EXPECT_EQ(at(image, 189, 0), at(channelTiles.at(2), 99, 0));
    EXPECT_EQ(at(image, 0, 139), at(channelTiles.at(1), 0, 79));
    EXPECT_EQ(at(image, 189, 139), at(channelTiles.at(0), 99, 79));
    // The seams lie in the middle of the overlaps.
    EXPECT_EQ(at(image, 94, 69), at(channelTiles.at(3), 94, 69));
    EXPECT_EQ(at(image, 95, 70), at(channelTiles.at(0), 5, 10));
  }
}

TEST(ChamberStitcher, NominalStitchingOfOneTileGivesTheTile) {
  const ChannelTiles tiles = markedTiles({1, 2}, 1);
  const auto stitched = configured(smallTileSettings()).stitchNominal(tiles, TileGrid(1, 1));
  ASSERT_TRUE(stitched.has_value());
  for (const std::size_t channel : {1U, 2U}) {
    // The pixel values equal the tile's, yet the buffer differs, so the result is a separate image
    // and not the input tile itself.
    EXPECT_EQ(cv::norm(stitched->at(channel).mat(), tiles.at(channel).at(0).mat(), cv::NORM_INF), 0.0);
    EXPECT_NE(stitched->at(channel).mat().data, tiles.at(channel).at(0).mat().data) << "a new image";
  }
}

TEST(ChamberStitcher, NominalStitchingRefusesTilesSmallerThanTheirOverlap) {
  // Tiles 8 wide cannot hold the horizontal overlap of 10.
  const auto stitched = configured(smallTileSettings()).stitchNominal(markedTiles({1}, 2, 8, 80), TileGrid(2, 1));
  ASSERT_FALSE(stitched.has_value());
  EXPECT_EQ(stitched.error(), L"Unable to perform nominal stitching: tiles do not fit their overlap.");
}

TEST(ChamberStitcher, ComposerFailurePassesThroughWithoutImages) {
  ChannelTiles tiles = markedTiles({1, 2}, 2);
  // Tile 1 of channel 2 is 90 high instead of 80, while reference channel 1 is consistent. The
  // composer's error is returned, with no images for either channel.
  tiles[2].at(1) = markedTile(2, 1, 100, 90);
  const auto stitched = configured(smallTileSettings()).stitchNominal(tiles, TileGrid(2, 1));
  ASSERT_FALSE(stitched.has_value());
  EXPECT_EQ(stitched.error(), L"Unable to fit tile into global stitched image.");
}

TEST(ChamberStitcher, FailedPatchSizeKeepsTheEarlierSteps) {
  ChamberStitcher stitcher = configured(smallTileSettings());
  StitchingSettings changed = smallTileSettings();
  changed.referenceChannel = 2;
  changed.overlapHorizontal = 30;
  changed.overlapVertical = 30;
  changed.searchWidth12 = 0;
  changed.searchWidthAB = 0;
  changed.searchHeight12 = 2;
  changed.searchHeightAB = 6;
  // The reference channel and the overlaps are applied before the patch size is refused, so those
  // changes stay in place.
  const auto refused = stitcher.configure(changed);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), L"Invalid patch size '{0, 6}'.");
  // The new reference channel and overlap are in place.
  const auto stitched = stitcher.stitchNominal(markedTiles({2}, 2), TileGrid(2, 1));
  ASSERT_TRUE(stitched.has_value());
  // 2 x 100 - 30 = 170 shows that the overlap of 30 took effect.
  EXPECT_EQ(stitched->at(2).size(), (Size{170, 80}));
}

TEST(ChamberStitcher, FailedDetectorOrRansacKeepsTheEarlierOverlap) {
  ChamberStitcher stitcher = configured(smallTileSettings());
  StitchingSettings badRansac = smallTileSettings();
  badRansac.referenceChannel = 3;
  badRansac.overlapHorizontal = 30;
  badRansac.ransacThreshold = 0;
  // A zero RANSAC threshold is refused.
  EXPECT_EQ(stitcher.configure(badRansac).error(), L"Cannot configure RANSAC: invalid threshold.");
  StitchingSettings badWindow = badRansac;
  badWindow.ransacThreshold = 2;
  badWindow.refWindowHeightAB = 0;
  // A zero reference window height is refused, and the error names window A.
  EXPECT_EQ(stitcher.configure(badWindow).error(), L"Unable to initialize window A.");
  // Channel 3 is the reference now; the overlap is still 10.
  const auto stitched = stitcher.stitchNominal(markedTiles({3}, 2), TileGrid(2, 1));
  ASSERT_TRUE(stitched.has_value());
  // 190 = 2 x 100 - 10 shows that neither refused call applied the overlap of 30, although both
  // applied reference channel 3.
  EXPECT_EQ(stitched->at(3).size(), (Size{190, 80}));
}

TEST(ChamberStitcher, BestFitLogsItsProgressOnTheImproChannel) {
  SyntheticChamberLayout layout;
  layout.grid = TileGrid(3, 2);
  layout.channels = {1};
  const auto chamber = makeSyntheticChamber(layout);
  const ChamberStitcher stitcher = configured(Testing::stitchingSettingsFor(layout));
  LogCapture capture;
  ASSERT_TRUE(stitcher.stitchBestFit(chamber.tiles, layout.grid).has_value());

  std::vector<std::wstring> progress;
  // Every line must come from the impro channel. Per-match and relative-position lines are set
  // aside, and only the remaining progress lines are compared, in order.
  for (const LoggedLine& line : capture.lines()) {
    EXPECT_EQ(line.channel, LibUtils::Log::impro) << line.message.size();
    // rfind at position 0 only tests whether the message starts with the prefix.
    if (line.message.rfind(L"Match found", 0) != 0 && line.message.rfind(L"Relative position", 0) != 0) {
      progress.push_back(line.message);
    }
  }
  const TilePositions expected = chamber.expectedPositions();
  const auto tileLine = [&](std::size_t t, int column, int row) {
    // The logged index is 5 - t, so tile 0 is reported as index 5 at column 2, row 1, carrying
    // tile 0's expected position.
    return L"tile index=" + std::to_wstring(5 - t) + L" (col=" + std::to_wstring(column) + L", row=" +
           std::to_wstring(row) + L"), x=" + std::to_wstring(expected.at(t).x) + L", y=" +
           std::to_wstring(expected.at(t).y);
  };
  EXPECT_THAT(progress,
              ElementsAre(L"Finding tile positions...", L"System solved. Inlier ratio=1.000000", tileLine(0, 2, 1),
                          tileLine(1, 1, 1), tileLine(2, 0, 1), tileLine(3, 2, 0), tileLine(4, 1, 0), tileLine(5, 0, 0),
                          L"Tile positions found", L"Building stitched images...", L"Stitched images built"));
  EXPECT_EQ(capture.messagesStartingWith(L"Relative position").size(), 14U);
}

}  // namespace
}  // namespace Ondara::ImageProcessing
