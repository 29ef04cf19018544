/*
 * Runs saveTileImages on a real ImageAcquisition built from a fake device and the image-processing
 * factories, writing into a temporary folder. SetUp takes a dark frame and gives only
 * calibratedChannel a flat-field calibration sized for the binned picture, so the full chain
 * succeeds on that channel. uncalibratedChannel stops the chain at the flat-field step, and a
 * missing folder stops it at the first write.
 */
#include "single_tile/TileImageSaving.h"

#include "FakeVolpiControl.h"
#include "LogCapture.h"
#include "TempFolder.h"
#include "WorkflowFixture.h"

#include <controller/SteadyClock.h>
#include <imageprocessing/ImageFiles.h>
#include <libutils/Files.h>
#include <libutils/Log.h>
#include <libutils/Text.h>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <cmath>

namespace Ondara::Pondrel {
namespace {

namespace fs = boost::filesystem;
namespace IP = ImageProcessing;
namespace Log = LibUtils::Log;
using LibKelvoController::ChannelVolpiIndex;

// The fake scan device's pictures are 32 x 24; the flat-field calibration matches the binned size.
constexpr ChannelVolpiIndex calibratedChannel{1};
// No flat-field calibration is configured for this channel.
constexpr ChannelVolpiIndex uncalibratedChannel{4};

class TileImageSavingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The 16 x 12 calibration matches the 32 x 24 picture after binning.
    const auto calibration = IP::encodeTiff(IP::Image({16, 12}, 0.5));
    ASSERT_TRUE(calibration);
    ASSERT_TRUE(workflow.configureFlatFieldCorrection({{calibratedChannel, *calibration}}, {}));
    // The dark frame has to exist before correctDarkField runs in the chain.
    ASSERT_TRUE(workflow.acquireDark());
  }

  // The base name is a full path inside the temporary folder, so every file the chain writes lands
  // there.
  std::string baseName() const { return (folder.path / "Tile_1_2_3_CH1_0").string(); }
  bool written(const char* ending) const { return fs::exists(baseName() + ending); }

  TestSupport::TempFolder folder{true};
  TestSupport::LogCapture log;
  TestSupport::FakeVolpiControl device;
  IP::DarkFieldCorrectorFactory darkFactory;
  IP::FlatFieldCorrectorFactory flatFactory;
  IP::SaturatedPixelsFactory saturatedFactory;
  TestSupport::RecordingStitcher stitcher;
  LibKelvoController::SteadyClock clock;
  LibKelvoController::ImageAcquisition workflow{device,   darkFactory,  flatFactory, saturatedFactory,
                                                stitcher, std::nullopt, clock};
  // A saturated corner, so the marked picture differs from the corrected one.
  const IP::Image picture = [] {
    // The picture is 0.4 everywhere except a 4 x 4 corner at 1.0.
    IP::Image image({32, 24}, 0.4);
    image.mat()(cv::Rect(0, 0, 4, 4)).setTo(1.0);
    return image;
  }();
};

TEST_F(TileImageSavingTest, PictureGivesRawDarkenedAndFlatenedFiles) {
  const auto marked = saveTileImages(workflow, picture, calibratedChannel, baseName());
  ASSERT_TRUE(marked) << LibUtils::toString(marked.error());

  const auto raw =
      IP::decodeImage(LibUtils::readAllBytes(LibUtils::openFileForReading(baseName() + "_raw.tif")).value());
  EXPECT_EQ(raw.size(), (IP::Size{32, 24}));
  // The raw file keeps the full 32 x 24 size and the value 0.4 to within 1e-3.
  EXPECT_NEAR(raw.mat().at<float>(10, 10), 0.4, 1e-3);
  const auto darkened =
      IP::decodeImage(LibUtils::readAllBytes(LibUtils::openFileForReading(baseName() + "_darkened.tif")).value());
  EXPECT_EQ(darkened.size(), (IP::Size{16, 12})) << "dark-corrected and binned";
  EXPECT_TRUE(written("_flatened.tif"));
  EXPECT_EQ(marked->size(), (IP::Size{16, 12}));
  // After binning, the saturated 4 x 4 corner covers pixel (0, 0) of the 16 x 12 image.
  EXPECT_GE(marked->mat().at<float>(0, 0), 1.0f) << "the saturated corner is marked";
  // Exactly one saturation line is logged for each picture.
  EXPECT_EQ(log.messagesStartingWith(L"Tile saturation ").size(), 1u);
}

TEST_F(TileImageSavingTest, ChannelWithoutFlatCorrectorLeavesTwoFilesAndLogsOnTheProcessingChannel) {
  const auto marked = saveTileImages(workflow, picture, uncalibratedChannel, baseName());
  ASSERT_FALSE(marked);

  // The chain stops at correctFlatField, so the raw and darkened files stay while the flatened
  // file is never written.
  const std::wstring expected = L"Unable to find flat field corrector for channel '4'";
  EXPECT_EQ(marked.error(), expected);
  EXPECT_TRUE(written("_raw.tif"));
  EXPECT_TRUE(written("_darkened.tif"));
  EXPECT_FALSE(written("_flatened.tif"));
  // The failure is the last line logged, on the impro channel.
  EXPECT_EQ(log.lines().back(), (TestSupport::LoggedLine{Log::error, Log::impro, expected}));
}

TEST_F(TileImageSavingTest, UnwritableFileEndsTheChainAtOnce) {
  const std::string missingFolder = (folder.path / "missing" / "Tile").string();
  const auto marked = saveTileImages(workflow, picture, calibratedChannel, missingFolder);
  ASSERT_FALSE(marked);
  // Writing does not create missing folders, so the raw write fails and no later step runs.
  EXPECT_FALSE(fs::exists(folder.path / "missing"));
  EXPECT_EQ(log.lines().back(), (TestSupport::LoggedLine{Log::error, Log::impro, marked.error()}));
}

}  // namespace
}  // namespace Ondara::Pondrel
