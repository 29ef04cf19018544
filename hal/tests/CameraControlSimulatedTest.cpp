// The camera driver against the simulated camera: what the scan device sees on the simulated
// instrument. The flashes that the simulated MCU1 board fires during a scan action are fired here
// directly, from a thread of their own as the board does.

#include "hal/CameraControl.h"

#include "LogCapture.h"

#include <libutils/Text.h>
#include <sim/CameraSdkForwarder.h>
#include <sim/SimulatedCamera.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <thread>
#include <vector>

namespace Ondara::LibHal {
namespace {

using ImageProcessing::Image;
using ImageProcessing::Point;
using Sim::FlashEvent;
namespace Log = LibUtils::Log;

class CameraControlSimulatedTest : public ::testing::Test {
 protected:
  CameraControlSimulatedTest()
      : camera(Sim::FrameRenderer(model, Sim::SyntheticChip())),
        control(std::make_unique<Sim::CameraSdkForwarder>(camera)) {}

  void SetUp() override {
    const auto initialised = control.init(model.stage.cameraTimings);
    ASSERT_TRUE(initialised.has_value()) << LibUtils::toString(initialised.error());
  }

  /// A flash centred on plate point (x, y) with the focus a scan of the chip asks for.
  FlashEvent flashAt(double x, double y, std::uint32_t channel, std::uint32_t exposureMs) const {
    FlashEvent flash{model.opticsTargetUm(y), model.trayTargetUm(x), 0, channel, exposureMs};
    flash.focusUm = static_cast<std::int32_t>(std::lround(model.bestFocusUm(flash.opticsUm, flash.trayUm, channel)));
    return flash;
  }

  /// Fires the flashes on a thread of their own and waits for it.
  void fire(const std::vector<FlashEvent>& flashes) {
    std::thread board([&] {
      for (const auto& flash : flashes) camera.onFlash(flash);
    });
    board.join();
  }

  /// The renderer's picture of a flash, as the driver converts it.
  Image expected(const FlashEvent& flash, std::uint64_t frameNumber) const {
    cv::Mat pixels;
    camera.renderer().renderFlash(flash, camera.sensorSettings(), frameNumber).convertTo(pixels, CV_32FC1, 1.0 / 4095);
    return Image(pixels);
  }

  TestSupport::LogCapture log;
  Sim::SimulatedInstrumentModel model;
  Sim::SimulatedCamera camera;
  CameraControl control;
};

TEST_F(CameraControlSimulatedTest, InitConfiguresTheSimulatedCameraForTriggeredMirroredPictures) {
  const auto sensor = camera.sensorSettings();
  EXPECT_TRUE(sensor.mirrorLeftRight);
  EXPECT_FALSE(sensor.mirrorUpDown);
  EXPECT_FALSE(sensor.hotPixelCorrection);
  ASSERT_TRUE(control.logTemperature().has_value());
  const auto lines = log.messages(Log::camera);
  EXPECT_THAT(lines, ::testing::Contains(L"camera runtime firmware version: 4.95.12"));
  EXPECT_THAT(lines, ::testing::Contains(L"Camera temperature: 38,2"));
}

TEST_F(CameraControlSimulatedTest, ASequenceCollectsThePicturesOfTheFlashedPositionsAndLeds) {
  // As the scan device prepares a scan: exposure of the longest capture plus margin and hold-off.
  ASSERT_TRUE(control.setExposure(100 + 10 + 3).has_value());
  ASSERT_TRUE(control.applyFlashConfiguration().has_value());
  const std::vector<FlashEvent> flashes{flashAt(12.0, 21.5, 1, 100), flashAt(12.0, 21.5, 3, 50),
                                        flashAt(14.7648, 21.5, 0, 100)};
  const std::uint64_t firstFrame = camera.framesTaken();
  ASSERT_TRUE(control.expectImages(flashes.size()).has_value());
  fire(flashes);
  const auto images = control.collectImages();
  ASSERT_TRUE(images.has_value()) << LibUtils::toString(images.error());
  ASSERT_EQ(images->size(), flashes.size());

  EXPECT_EQ(camera.sensorSettings().exposureMs, 113.0);
  for (std::size_t i = 0; i < flashes.size(); ++i) {
    const Image& image = (*images)[i];
    ASSERT_EQ(image.width(), 1280u);
    ASSERT_EQ(image.height(), 1024u);
    EXPECT_EQ(cv::norm(image.mat(), expected(flashes[i], firstFrame + i).mat(), cv::NORM_INF), 0) << "picture " << i;
  }
  // Different LEDs light different droplets: the first two pictures differ beyond their noise.
  cv::Mat difference;
  cv::absdiff((*images)[0].mat(), (*images)[1].mat(), difference);
  EXPECT_GT(cv::mean(difference)[0], 20.0 / 4095);
}

TEST_F(CameraControlSimulatedTest, OneFlashShortGivesWrongNumberOfImagesAcquired) {
  ASSERT_TRUE(control.expectImages(3).has_value());
  fire({flashAt(12.0, 21.5, 1, 100), flashAt(12.0, 21.5, 2, 100)});
  EXPECT_EQ(control.collectImages().error(), L"Wrong number of images acquired");
}

TEST_F(CameraControlSimulatedTest, TheBuffersOfOneTileAreReusedForTheNext) {
  for (const double x : {12.0, 14.7648}) {
    SCOPED_TRACE(x);
    const std::vector<FlashEvent> flashes{flashAt(x, 21.5, 4, 80), flashAt(x, 21.5, 5, 80)};
    const std::uint64_t firstFrame = camera.framesTaken();
    ASSERT_TRUE(control.expectImages(2).has_value());
    fire(flashes);
    const auto images = control.collectImages();
    ASSERT_TRUE(images.has_value()) << LibUtils::toString(images.error());
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(cv::norm((*images)[i].mat(), expected(flashes[i], firstFrame + i).mat(), cv::NORM_INF), 0);
    }
  }
}

TEST_F(CameraControlSimulatedTest, ADarkFrameHoldsOnlyOffsetNoiseAndHotPixels) {
  ASSERT_TRUE(control.setExposure(1013).has_value());
  const auto dark = control.acquireImage();
  ASSERT_TRUE(dark.has_value()) << LibUtils::toString(dark.error());
  const cv::Mat& pixels = dark->mat();
  const auto& cameraModel = model.camera;

  cv::Mat elsewhere(pixels.size(), CV_8UC1, cv::Scalar(1));
  for (const auto& hot : camera.renderer().hotPixels()) {
    // The LE camera's pictures are mirrored left-right: sensor column x shows at width - 1 - x.
    const int column = static_cast<int>(cameraModel.sensorWidth) - 1 - hot.x;
    elsewhere.at<std::uint8_t>(hot.y, column) = 0;
    EXPECT_FLOAT_EQ(pixels.at<float>(hot.y, column),
                    static_cast<float>(std::min(4095.0, cameraModel.darkOffsetCounts + hot.counts) / 4095));
  }
  cv::Scalar mean;
  cv::Scalar deviation;
  cv::meanStdDev(pixels, mean, deviation, elsewhere);
  const double darkCounts = cameraModel.darkCountsPerMs * 1013;
  const double noise =
      std::sqrt(cameraModel.readNoiseCounts * cameraModel.readNoiseCounts + cameraModel.shotNoisePerCount * darkCounts);
  EXPECT_NEAR(mean[0] * 4095, cameraModel.darkOffsetCounts + darkCounts, 0.05);
  EXPECT_NEAR(deviation[0] * 4095, noise, 0.05 * noise);
  double highest = 0;
  cv::minMaxLoc(pixels, nullptr, &highest, nullptr, nullptr, elsewhere);
  EXPECT_LT(highest * 4095, cameraModel.darkOffsetCounts + darkCounts + 8 * noise);
}

TEST_F(CameraControlSimulatedTest, TheHotPixelListIsTheCamerasListMappedAsTheDriverMapsIt) {
  const auto points = control.getHotPixels();
  ASSERT_TRUE(points.has_value()) << LibUtils::toString(points.error());
  const auto& hot = camera.renderer().hotPixels();
  ASSERT_EQ(points->size(), hot.size());
  for (std::size_t i = 0; i < hot.size(); ++i) {
    // The camera lists its pixels so that the driver's mapping (width - x + 2) lands on the
    // pixel where the mirrored picture shows it (width - 1 - x).
    EXPECT_EQ((*points)[i], (Point{1280 - 1 - static_cast<std::size_t>(hot[i].x), hot[i].y}));
  }
}

}  // namespace
}  // namespace Ondara::LibHal
