/*
 * Implements the moving scan-device fake: each operation logs its name in the call log and answers
 * with the next result of its script. initialize and moveTo also keep their arguments under the
 * mutex, and initializeCalls and moveCalls return copies of those records. An accepted move draws
 * an ActionEnding from its own script. That ending raises moveFinished or errorOccurred on the
 * emitter's thread, blocks until that has run, or emits directly on the caller's thread. Settings
 * are read and written under the same mutex, so a test may change them while the code under test
 * reads them.
 */
#include "FakeMovingVolpiControl.h"

namespace Ondara::TestSupport {

using namespace LibKelvoController;

// The destructor body runs before any member is destroyed, so no queued move end can run against
// records or signals that are already gone.
FakeMovingVolpiControl::~FakeMovingVolpiControl() { emitter.joinAll(); }

FakeMovingVolpiControl::Result FakeMovingVolpiControl::initialize(const Mcu1Configuration& configuration,
                                                                  bool hardReset) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    // The arguments are stored before the name is logged, so a test that sees "initialize" in the
    // log also finds the call in initializeCalls.
    initializations.push_back(InitializeCall{configuration, hardReset});
  }
  calls.record("initialize");
  return script.initialize.next();
}

FakeMovingVolpiControl::Result FakeMovingVolpiControl::moveTo(AxisValues<std::int32_t> position, bool variant) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    moves.push_back(MoveCall{position, variant});
  }
  calls.record("moveTo");
  // A refused move returns before an ending is drawn, so only accepted moves consume moveEnding.
  // Example: with moveTo scripted to fail once and then succeed, the first scripted ending goes to
  // the second move.
  Result result = script.moveTo.next();
  if (!result) return result;
  const ActionEnding ending = script.moveEnding.next();
  // A never ending leaves the move open; the test closes it with emitMoveFinished or emitError.
  if (ending.outcome == ActionEnding::Outcome::never) return result;
  // The ending is captured by value, so the lambda stays valid when it runs on the emitter's
  // thread after moveTo has returned.
  auto emission = [this, ending] {
    if (ending.outcome == ActionEnding::Outcome::succeed) {
      moveFinished();
    } else {
      errorOccurred(ending.errorText);
    }
  };
  switch (ending.timing) {
    // anotherThread returns without waiting, so the slot may run before or after the caller sees
    // the result. beforeReturn blocks until the slot has run, and its wait result is not looked
    // at. callerThread emits synchronously inside moveTo.
    case ActionEnding::Timing::anotherThread: emitter.post(emission); break;
    case ActionEnding::Timing::beforeReturn: emitter.postAndWait(emission); break;
    case ActionEnding::Timing::callerThread: emission(); break;
  }
  return result;
}

FakeMovingVolpiControl::Result FakeMovingVolpiControl::prepareScan(const AcquisitionSequence&) {
  calls.record("prepareScan");
  return script.prepareScan.next();
}

FakeMovingVolpiControl::Result FakeMovingVolpiControl::startScan(ScanPosition, AcquisitionSequence) {
  calls.record("startScan");
  return script.startScan.next();
}

tl::expected<std::wstring, std::wstring> FakeMovingVolpiControl::getSerialNumber() {
  calls.record("getSerialNumber");
  return script.getSerialNumber.next();
}

tl::expected<ImageProcessing::Image, std::wstring> FakeMovingVolpiControl::acquireImage() {
  calls.record("acquireImage");
  return script.acquireImage.next();
}

tl::expected<std::vector<ImageProcessing::Point>, std::wstring> FakeMovingVolpiControl::getHotPixels() {
  calls.record("getHotPixels");
  return script.getHotPixels.next();
}

ScanSettings FakeMovingVolpiControl::getSettings() {
  calls.record("getSettings");
  std::lock_guard<std::mutex> guard(mutex);
  return settings;
}

tl::expected<LifetimeTotals, std::wstring> FakeMovingVolpiControl::getLifetimeTotals() {
  calls.record("getLifetimeTotals");
  return script.getLifetimeTotals.next();
}

FakeMovingVolpiControl::Result FakeMovingVolpiControl::updateLifetimeValues() {
  calls.record("updateLifetimeValues");
  return script.updateLifetimeValues.next();
}

tl::expected<InclinometerData, std::wstring> FakeMovingVolpiControl::measureInclination() {
  calls.record("measureInclination");
  return script.measureInclination.next();
}

tl::expected<LedMeasurements, std::wstring> FakeMovingVolpiControl::measureLeds() {
  calls.record("measureLeds");
  return script.measureLeds.next();
}

FakeMovingVolpiControl::Result FakeMovingVolpiControl::abort() {
  calls.record("abort");
  return script.abort.next();
}

tl::expected<float, std::wstring> FakeMovingVolpiControl::getHeatsinkTemperature() {
  calls.record("getHeatsinkTemperature");
  return script.getHeatsinkTemperature.next();
}

tl::expected<void, HeatfoilCheckError> FakeMovingVolpiControl::checkHeatfoilTemperature() {
  calls.record("checkHeatfoilTemperature");
  return script.checkHeatfoilTemperature.next();
}

void FakeMovingVolpiControl::setSettings(const ScanSettings& newSettings) {
  std::lock_guard<std::mutex> guard(mutex);
  settings = newSettings;
}

bool FakeMovingVolpiControl::emitMoveFinished() {
  return emitter.postAndWait([this] { moveFinished(); });
}

bool FakeMovingVolpiControl::emitError(const std::wstring& text) {
  return emitter.postAndWait([this, text] { errorOccurred(text); });
}

// Only the emitter's queue is watched: an emission made on the caller's thread is already over
// when its call returns.
bool FakeMovingVolpiControl::waitIdle(std::chrono::milliseconds timeout) const { return emitter.waitIdle(timeout); }

std::vector<FakeMovingVolpiControl::MoveCall> FakeMovingVolpiControl::moveCalls() const {
  std::lock_guard<std::mutex> guard(mutex);
  return moves;
}

std::vector<FakeMovingVolpiControl::InitializeCall> FakeMovingVolpiControl::initializeCalls() const {
  std::lock_guard<std::mutex> guard(mutex);
  return initializations;
}

}  // namespace Ondara::TestSupport
