#include "FakeImageAcquisition.h"

namespace Ondara::TestSupport {

using namespace LibKelvoController;

FakeImageAcquisition::~FakeImageAcquisition() {
  heatfoilHold.release();
  emitter.joinAll();
}

bool FakeImageAcquisition::emitScanFinished(ScanResult result) {
  return emitter.postAndWait([this, result] { scanFinished(result); });
}

bool FakeImageAcquisition::emitError(const std::wstring& text) {
  return emitter.postAndWait([this, text] { errorOccurred(text); });
}

std::vector<StartScanParameters> FakeImageAcquisition::startedScans() const {
  std::lock_guard<std::mutex> guard(mutex);
  return scans;
}

std::optional<TileMotionCorrectionSettings> FakeImageAcquisition::tileMotionCorrection() const {
  std::lock_guard<std::mutex> guard(mutex);
  return motionCorrection;
}

FakeImageAcquisition::Result FakeImageAcquisition::configureStitcher(const StitchingSettings&) {
  calls.record("configureStitcher");
  return {};
}

FakeImageAcquisition::Result FakeImageAcquisition::configureFlatFieldCorrection(const LedCalibrationImages&) {
  calls.record("configureFlatFieldCorrection");
  return {};
}

FakeImageAcquisition::Result FakeImageAcquisition::setLayout(const RackLayout&) {
  calls.record("setLayout");
  return script.setLayout.next();
}

FakeImageAcquisition::Result FakeImageAcquisition::setHotPixels(const std::vector<ImageProcessing::Point>&) {
  calls.record("setHotPixels");
  return {};
}

void FakeImageAcquisition::setTileMotionCorrection(const std::optional<TileMotionCorrectionSettings>& settings) {
  calls.record("setTileMotionCorrection");
  std::lock_guard<std::mutex> guard(mutex);
  motionCorrection = settings;
}

FakeImageAcquisition::Result FakeImageAcquisition::abort() {
  calls.record("abort");
  heatfoilHold.release();
  return script.abort.next();
}

FakeImageAcquisition::Result FakeImageAcquisition::waitForHeatfoilTemperature() {
  calls.record("waitForHeatfoilTemperature");
  heatfoilHold.pass();
  return script.waitForHeatfoilTemperature.next();
}

FakeImageAcquisition::Result FakeImageAcquisition::startScan(StartScanParameters parameters) {
  calls.record("startScan");
  {
    std::lock_guard<std::mutex> guard(mutex);
    scans.push_back(parameters);
  }
  return script.startScan.next();
}

}  // namespace Ondara::TestSupport
