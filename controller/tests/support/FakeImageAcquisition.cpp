/*
 * Implements the scan-workflow fake. Each operation records its name in calls and returns the next
 * result of its own script. The configuration operations first store what they were given under
 * the mutex, so the query methods can hand back copies while other threads keep calling.
 * announceScan counts scan names up under the same mutex. The emit methods post a signal to the
 * emitter and wait until its slots have run.
 */
#include "FakeImageAcquisition.h"

namespace Ondara::TestSupport {

using namespace LibKelvoController;

FakeImageAcquisition::~FakeImageAcquisition() {
  // The hold is released before the emitter is joined, so a call still held in
  // waitForHeatfoilTemperature can go on instead of blocking while the fake is destroyed.
  heatfoilHold.release();
  emitter.joinAll();
}

bool FakeImageAcquisition::emitScanFinished(ScanResult result) {
  // The default scan is read when this is called, before anything is posted; with no scan
  // announced yet it reports noScan.
  return emitScanFinished(std::move(result), lastAnnouncedScan());
}

bool FakeImageAcquisition::emitScanFinished(ScanResult result, ScanId scan) {
  // The lambda captures scan and result by value, so both stay valid on the emitter's thread after
  // this frame would be gone; the returned bool is postAndWait's.
  return emitter.postAndWait([this, scan, result] { scanFinished(scan, result); });
}

bool FakeImageAcquisition::emitError(const std::wstring& text, ScanId scan) {
  // The text is copied into the lambda for the same reason, since the caller's string may be gone
  // by the time errorOccurred runs.
  return emitter.postAndWait([this, scan, text] { errorOccurred(scan, text); });
}

FakeImageAcquisition::ScanId FakeImageAcquisition::lastAnnouncedScan() const {
  std::lock_guard<std::mutex> guard(mutex);
  return announced;
}

std::vector<StartScanParameters> FakeImageAcquisition::startedScans() const {
  std::lock_guard<std::mutex> guard(mutex);
  return scans;
}

std::optional<TileMotionCorrectionSettings> FakeImageAcquisition::tileMotionCorrection() const {
  std::lock_guard<std::mutex> guard(mutex);
  return motionCorrection;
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

FakeImageAcquisition::Result FakeImageAcquisition::configureStitcher(const StitchingSettings& settings,
                                                                     const LibUtils::StopToken&) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    // The settings are kept even when the scripted result is a failure, so stitchingSettings shows
    // the last attempt, not the last success.
    stitching = settings;
  }
  calls.record("configureStitcher");
  return script.configureStitcher.next();
}

FakeImageAcquisition::Result FakeImageAcquisition::configureFlatFieldCorrection(const LedCalibrationImages& images,
                                                                                const LibUtils::StopToken&) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    // As with the stitcher, the images are kept whatever the scripted result, and only the last
    // call's images remain.
    ledImages = images;
  }
  calls.record("configureFlatFieldCorrection");
  return script.configureFlatFieldCorrection.next();
}

FakeImageAcquisition::Result FakeImageAcquisition::setLayout(const RackLayout&) {
  // The layout itself is not kept; only the call is recorded.
  calls.record("setLayout");
  return script.setLayout.next();
}

FakeImageAcquisition::Result FakeImageAcquisition::setHotPixels(const std::vector<ImageProcessing::Point>& pixels,
                                                                const LibUtils::StopToken&) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    hotPixelList = pixels;
  }
  calls.record("setHotPixels");
  return script.setHotPixels.next();
}

FakeImageAcquisition::Result FakeImageAcquisition::setTileMotionCorrection(
    const std::optional<TileMotionCorrectionSettings>& settings, const LibUtils::StopToken&) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    // An empty optional given is stored as empty, so after it tileMotionCorrection looks the same
    // as when it was never called.
    motionCorrection = settings;
  }
  calls.record("setTileMotionCorrection");
  return script.setTileMotionCorrection.next();
}

FakeImageAcquisition::Result FakeImageAcquisition::abort() {
  calls.record("abort");
  return script.abort.next();
}

FakeImageAcquisition::ScanId FakeImageAcquisition::announceScan() {
  ScanId scan = noScan;
  {
    std::lock_guard<std::mutex> guard(mutex);
    // The increment happens under the lock, so concurrent announcements each get a distinct name,
    // the first being one past noScan.
    scan = ++announced;
  }
  calls.record("announceScan");
  return scan;
}

// Neither recorded in calls nor scripted: it returns success at once.
FakeImageAcquisition::Result FakeImageAcquisition::waitForBoardAction(const LibUtils::StopToken&) { return {}; }

FakeImageAcquisition::Result FakeImageAcquisition::waitForHeatfoilTemperature(const LibUtils::StopToken& stop) {
  // The call is recorded before the hold, so a test can see that the wait began while it is still
  // held.
  calls.record("waitForHeatfoilTemperature");
  // Only when pass reports false and a stop was requested does the wait fail with "Scan aborted";
  // in every other case the scripted result follows.
  if (!heatfoilHold.pass(stop) && stop.stopRequested()) return tl::make_unexpected(std::wstring(L"Scan aborted"));
  return script.waitForHeatfoilTemperature.next();
}

FakeImageAcquisition::Result FakeImageAcquisition::startScan(StartScanParameters parameters) {
  // Stored before the call is recorded: a test that waited for the call finds its parameters.
  {
    std::lock_guard<std::mutex> guard(mutex);
    scans.push_back(std::move(parameters));
  }
  calls.record("startScan");
  return script.startScan.next();
}

FakeImageAcquisition::Result FakeImageAcquisition::checkScanPlan(const StartScanParameters&) {
  // The plan is neither kept nor checked; only the scripted result decides.
  calls.record("checkScanPlan");
  return script.checkScanPlan.next();
}

}  // namespace Ondara::TestSupport
