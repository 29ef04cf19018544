/*
 * Tests the simulated calibration folder. Its files must read back through the instrument and
 * stitching setting readers with the expected values, and its LED pictures must even out the
 * simulated light. Scan targets planned from its settings must land on the chip in focus, a
 * rewrite must replace each file whole, and a folder that cannot be created must be reported. The
 * fixture gives each test a fresh temporary folder and a generator built on the default model.
 */
#include "sim/CalibFolderGenerator.h"

#include "sim/FrameRenderer.h"

#include <config/InstrumentSettingsReader.h>
#include <config/StitchingSettingsReader.h>
#include <imageprocessing/DarkFieldCorrectorFactory.h>
#include <imageprocessing/FlatFieldCorrectorFactory.h>
#include <imageprocessing/ImageFiles.h>
#include <imageprocessing/ImageOperations.h>
#include <imageprocessing/MatchDetector.h>
#include <libutils/Files.h>
#include <libutils/Text.h>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <opencv2/core.hpp>

#include <cmath>
#include <map>

#include <sys/stat.h>

namespace Ondara::Sim {
namespace {

namespace fs = boost::filesystem;
using ImageProcessing::Image;

std::vector<std::uint8_t> bytesOf(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// A file that cannot be read fails the test and yields no bytes, so the test goes on with an empty
// file rather than stopping here.
std::vector<std::uint8_t> readFile(const fs::path& path) {
  auto bytes = LibUtils::readAllBytes(LibUtils::openFileForReading(path));
  EXPECT_TRUE(bytes.has_value()) << path.string();
  return bytes ? *bytes : std::vector<std::uint8_t>{};
}

class CalibFolderGeneratorTest : public ::testing::Test {
 protected:
  // The random name keeps runs apart. unique_path only makes a name, so the folder exists only
  // once a test writes it, and it is removed with all its contents afterwards.
  CalibFolderGeneratorTest() : folder(fs::temp_directory_path() / fs::unique_path("calib-%%%%-%%%%")) {}
  ~CalibFolderGeneratorTest() override { fs::remove_all(folder); }

  fs::path folder;
  SimulatedInstrumentModel model;
  // model is declared before the generator, so it is built before the generator is given it.
  CalibFolderGenerator generator{model};
};

TEST_F(CalibFolderGeneratorTest, TheWrittenFolderReadsCleanlyThroughTheSettingReaders) {
  const fs::path calib = folder / "calib";
  ASSERT_TRUE(generator.write(calib).has_value());

  const auto settings =
      LibKelvoController::readInstrumentSettings(readFile(calib / "Config.xml"), readFile(calib / "Calib.xml"));
  ASSERT_TRUE(settings.has_value()) << LibUtils::toString(settings.error());
  const auto& board = settings->mcu1.board;
  const auto& scan = settings->mcu1.scan;
  EXPECT_EQ(scan.trayZero.optics, 1165);
  EXPECT_EQ(scan.trayZero.tray, -780);
  EXPECT_EQ(scan.trayZero.focus, 406);
  EXPECT_EQ(scan.holderZero.tray, 300);
  EXPECT_EQ(board.ledPositions[0], -15000 + 60000 + 12);
  EXPECT_EQ(board.ledSensorCenterOffset, 1525u);
  EXPECT_EQ(board.cameraTimings.pixelClockMhz, 30u);
  EXPECT_EQ(board.cameraTimings.preHoldoffTime, 3u);
  EXPECT_EQ(board.flashWindowTimeMargin, 10u);
  EXPECT_EQ(board.ledCurrents[6], 500u);
  EXPECT_EQ(board.servoScale.led, 1000000u);
  EXPECT_EQ(scan.focusPlan.opticsSlope, model.stage.focusPlan.opticsSlope);
  EXPECT_EQ(scan.focusPlan.traySlope, model.stage.focusPlan.traySlope);
  EXPECT_EQ(scan.focusPlan.offset, model.stage.focusPlan.offset);
  EXPECT_EQ(scan.focusOffsets, model.stage.focusOffsets);
  EXPECT_EQ(scan.serialNumber, "10427");
  EXPECT_EQ(scan.dropletMotionWait, 0);
  EXPECT_FALSE(scan.activateBarcodeReader);
  ASSERT_TRUE(scan.tileMotionCorrection.has_value());
  EXPECT_EQ(scan.tileMotionCorrection->outliersAperture, 5u);
  EXPECT_EQ(scan.maximumLux[3], 30300.0f);
  EXPECT_EQ(settings->mcu2.idle.fan1, 11);

  const auto stitching = LibKelvoController::readStitchingSettings(readFile(calib / "ImageProcessing.xml"));
  ASSERT_TRUE(stitching.has_value()) << LibUtils::toString(stitching.error());
  EXPECT_EQ(stitching->tileWidth, 640u);
  EXPECT_EQ(stitching->tileHeight, 512u);
  EXPECT_EQ(stitching->referenceChannel, 1u);
  EXPECT_FALSE(stitching->writeFlatDebugImages);
  EXPECT_TRUE(stitching->cropStitchedToFinalSize);
  // The match windows fit inside a tile.
  using Size = ImageProcessing::Size;
  const auto detector = ImageProcessing::MatchDetector::create(
      Size{stitching->tileWidth, stitching->tileHeight}, Size{stitching->overlapHorizontal, stitching->overlapVertical},
      Size{stitching->refWindowWidthAB, stitching->refWindowHeightAB},
      Size{stitching->searchWidthAB, stitching->searchHeightAB},
      Size{stitching->refWindowWidth12, stitching->refWindowHeight12},
      Size{stitching->searchWidth12, stitching->searchHeight12});
  EXPECT_TRUE(detector.has_value()) << LibUtils::toString(detector.error());

  for (std::size_t channel = 0; channel < 6; ++channel) {
    // File names count LEDs from 1, while channels count from 0.
    const std::string name = "calibrationIllumination_binned2_LED" + std::to_string(channel + 1) + "_mirrored.png";
    EXPECT_EQ(CalibFolderGenerator::ledCalibrationFileName(channel), name);
    const Image picture = ImageProcessing::decodeImage(readFile(calib / name));
    ASSERT_EQ(picture.width(), 640u) << name;
    ASSERT_EQ(picture.height(), 512u) << name;
    double lowest = 0;
    double highest = 0;
    cv::minMaxLoc(picture.mat(), &lowest, &highest);
    EXPECT_NEAR(highest, 0.95, 1e-4) << name;
    EXPECT_GT(lowest, 0.3) << name;
  }
}

/// The mean of a 32 × 32 block of a binned picture.
double blockMean(const Image& image, int column, int row) {
  // column and row give the block's top-left corner, and the caller keeps the block inside the
  // picture.
  return cv::mean(image.mat()(cv::Rect(column, row, 32, 32)))[0];
}

TEST_F(CalibFolderGeneratorTest, TheLedPicturesEvenOutTheSimulatedLight) {
  // An even layer of dye over the whole field: all unevenness comes from the light.
  SyntheticChipSettings chip;
  chip.rows = chip.columns = 1;
  chip.wellSizeXMm = chip.wellSizeYMm = 8;
  // A 10 mm radius leaves a margin wider than half the 8 mm chamber for any non-negative jitter.
  // So the constructor places no droplet, and the whole chamber emits oil at 0.5.
  chip.dropletDiameterMm = 20;
  chip.oilEmission = 0.5f;
  const FrameRenderer renderer(model, SyntheticChip(chip));
  SensorSettings sensor;
  sensor.mirrorLeftRight = true;
  sensor.hotPixelCorrection = false;
  const auto toImage = [](const cv::Mat& counts) {
    cv::Mat pixels;
    // Counts are divided by 4095, so counts up to 4095 become values from 0 to 1.
    counts.convertTo(pixels, CV_32FC1, 1.0 / 4095);
    return Image(pixels);
  };
  const auto darkCorrector =
      ImageProcessing::DarkFieldCorrectorFactory().create(toImage(renderer.renderDark(sensor, 1000)));
  ASSERT_TRUE(darkCorrector.has_value());

  for (std::uint32_t channel = 0; channel < 6; ++channel) {
    SCOPED_TRACE(channel);
    FlashEvent flash{model.opticsTargetUm(24.0), model.trayTargetUm(14.0), 0, channel, 100};
    // The focus is set to the model's best focus for this position and channel.
    flash.focusUm = static_cast<std::int32_t>(std::lround(model.bestFocusUm(flash.opticsUm, flash.trayUm, channel)));
    Image frame = toImage(renderer.renderFlash(flash, sensor, channel));
    const auto dark = (*darkCorrector)->correct(frame);
    ASSERT_TRUE(dark.has_value());
    const Image binned = ImageProcessing::binImage(*dark);

    const auto picture = generator.ledCalibrationPicture(channel);
    ASSERT_TRUE(picture.has_value());
    const auto flat = ImageProcessing::FlatFieldCorrectorFactory().create(ImageProcessing::decodeImage(*picture));
    ASSERT_TRUE(flat.has_value()) << LibUtils::toString(flat.error());
    const auto corrected = (*flat)->correct(binned);
    ASSERT_TRUE(corrected.has_value()) << LibUtils::toString(corrected.error());

    // The centre block spans columns 304 to 336 and rows 240 to 272, around the middle of a 640 ×
    // 512 picture. The corner blocks sit 8 pixels from the edges.
    const double centre = blockMean(binned, 304, 240);
    const double correctedCentre = blockMean(*corrected, 304, 240);
    for (const auto& [column, row] : {std::pair{8, 8}, {600, 8}, {8, 472}, {600, 472}}) {
      // Uncorrected corners must fall below 85 % of the centre. After flat-field correction they
      // must lie within 2 % of it.
      EXPECT_LT(blockMean(binned, column, row) / centre, 0.85) << column << ", " << row;
      EXPECT_NEAR(blockMean(*corrected, column, row) / correctedCentre, 1.0, 0.02) << column << ", " << row;
    }
  }
}

TEST_F(CalibFolderGeneratorTest, AScanPlannedFromTheFilesLooksWhereTheChipIsAndInFocus) {
  // The settings are read from the generated text in memory rather than from files.
  const auto settings =
      LibKelvoController::readInstrumentSettings(bytesOf(generator.configXml()), bytesOf(generator.calibXml()));
  ASSERT_TRUE(settings.has_value()) << LibUtils::toString(settings.error());
  const auto& scan = settings->mcu1.scan;
  // A tile centred on plate point (x, y): the scan planning's position, then MCU1's targets.
  for (const auto& [x, y] : {std::pair{12.5, 21.25}, {30.0, 31.0}}) {
    // For example, x = 12.5 gives tray 6500 and y = 21.25 gives optics 57250, before the zero
    // offsets are added.
    const std::int32_t tray = static_cast<std::int32_t>(std::lround(1000 * x)) - 6000;
    const std::int32_t optics = 78500 - static_cast<std::int32_t>(std::lround(1000 * y));
    const std::int32_t opticsTarget = scan.holderZero.optics + scan.trayZero.optics + optics;
    const std::int32_t trayTarget = scan.holderZero.tray + scan.trayZero.tray + tray;
    // The model's inverse maps must bring the targets back to the plate point.
    EXPECT_NEAR(model.plateX(trayTarget), x, 1e-9);
    EXPECT_NEAR(model.plateY(opticsTarget), y, 1e-9);
    for (std::size_t channel = 0; channel < 6; ++channel) {
      const float plane = static_cast<float>(opticsTarget) * scan.focusPlan.opticsSlope +
                          static_cast<float>(trayTarget) * scan.focusPlan.traySlope + scan.focusPlan.offset;
      // The cast truncates the plane value toward zero before the offsets are added. The resulting
      // target must not exceed 2000 and must come within 1 of the model's best focus.
      const std::int32_t focusTarget = static_cast<std::int32_t>(plane) + scan.focusOffsets[channel] +
                                       scan.trayZero.focus + model.stage.chipFocusUm + scan.holderZero.focus;
      EXPECT_LE(focusTarget, 2000);
      EXPECT_NEAR(focusTarget, model.bestFocusUm(opticsTarget, trayTarget, channel), 1.0);
    }
  }
}

// Simulated services started together from one program folder rewrite it while the others read
// it: each file is replaced by a new one, never cut short and written again in place, and no part
// of a write stays behind.
TEST_F(CalibFolderGeneratorTest, RewritingReplacesEachFileWholeAndLeavesNoPartsBehind) {
  ASSERT_TRUE(generator.write(folder).has_value());
  const auto filesIn = [this] {
    std::map<std::string, std::pair<ino_t, std::vector<std::uint8_t>>> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
      struct stat status {};
      EXPECT_EQ(::stat(entry.path().c_str(), &status), 0) << entry.path();
      // Each file is keyed by name and holds its inode number and its bytes.
      files[entry.path().filename().string()] = {status.st_ino, readFile(entry.path())};
    }
    return files;
  };
  const auto before = filesIn();
  ASSERT_EQ(before.size(), 9U);

  ASSERT_TRUE(generator.write(folder).has_value());
  const auto after = filesIn();
  // Equal counts mean no extra file, temporary or partial, was left beside the nine.
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [name, file] : before) {
    ASSERT_EQ(after.count(name), 1U) << name;
    // A new inode means the file was replaced by another one rather than rewritten in place. Equal
    // bytes mean its content is unchanged.
    EXPECT_NE(after.at(name).first, file.first) << name << " was written again in place";
    EXPECT_EQ(after.at(name).second, file.second) << name;
  }
}

TEST_F(CalibFolderGeneratorTest, AFolderThatCannotBeCreatedIsReported) {
  fs::create_directories(folder);
  const fs::path blocker = folder / "file";
  // A plain file where a folder is needed makes creating calib beneath it fail.
  fs::ofstream(blocker) << "not a folder";
  const auto written = generator.write(blocker / "calib");
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().find(L"Failed to create "), std::wstring::npos);
}

}  // namespace
}  // namespace Ondara::Sim
