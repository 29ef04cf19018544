#include "FakeImageAcquisition.h"

namespace Ondara::TestSupport {

using namespace LibKelvoController;

FakeImageAcquisition::Result FakeImageAcquisition::configureStitcher(const StitchingSettings& settings) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    stitching = settings;
  }
  calls.record("configureStitcher");
  return script.configureStitcher.next();
}

FakeImageAcquisition::Result FakeImageAcquisition::configureFlatFieldCorrection(const LedCalibrationImages& images) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    ledImages = images;
  }
  calls.record("configureFlatFieldCorrection");
  return script.configureFlatFieldCorrection.next();
}

FakeImageAcquisition::Result FakeImageAcquisition::setLayout(const RackLayout&) {
  calls.record("setLayout");
  return script.setLayout.next();
}

FakeImageAcquisition::Result FakeImageAcquisition::setHotPixels(const std::vector<ImageProcessing::Point>& pixels) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    hotPixelList = pixels;
  }
  calls.record("setHotPixels");
  return script.setHotPixels.next();
}

void FakeImageAcquisition::setTileMotionCorrection(const std::optional<TileMotionCorrectionSettings>&) {
  calls.record("setTileMotionCorrection");
}

FakeImageAcquisition::Result FakeImageAcquisition::abort() {
  calls.record("abort");
  return script.abort.next();
}

FakeImageAcquisition::Result FakeImageAcquisition::waitForHeatfoilTemperature() {
  calls.record("waitForHeatfoilTemperature");
  return script.waitForHeatfoilTemperature.next();
}

FakeImageAcquisition::Result FakeImageAcquisition::startScan(StartScanParameters) {
  calls.record("startScan");
  return script.startScan.next();
}

std::optional<StitchingSettings> FakeImageAcquisition::stitchingSettings() const {
  std::lock_guard<std::mutex> guard(mutex);
  return stitching;
}

std::optional<LedCalibrationImages> FakeImageAcquisition::ledCalibrationImages() const {
  std::lock_guard<std::mutex> guard(mutex);
  return ledImages;
}

std::optional<std::vector<ImageProcessing::Point>> FakeImageAcquisition::hotPixels() const {
  std::lock_guard<std::mutex> guard(mutex);
  return hotPixelList;
}

}  // namespace Ondara::TestSupport
