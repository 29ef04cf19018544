#include "FakeVolpiControl.h"

namespace Ondara::TestSupport {

using namespace LibKelvoController;

FakeVolpiControl::~FakeVolpiControl() { emitter.joinAll(); }

FakeVolpiControl::Result FakeVolpiControl::initialize(const Mcu1Configuration& configuration, bool hardReset) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    initializations.push_back(InitializeCall{configuration, hardReset});
  }
  calls.record("initialize");
  return script.initialize.next();
}

FakeVolpiControl::Result FakeVolpiControl::moveTo(AxisValues<std::int32_t> position, bool variant) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    moves.push_back(MoveCall{position, variant});
  }
  calls.record("moveTo");
  Result result = script.moveTo.next();
  if (!result) return result;
  const ActionEnding ending = script.moveEnding.next();
  if (ending.outcome == ActionEnding::Outcome::never) return result;
  auto emission = [this, ending] {
    if (ending.outcome == ActionEnding::Outcome::succeed) {
      moveFinished();
    } else {
      errorOccurred(ending.errorText);
    }
  };
  switch (ending.timing) {
    case ActionEnding::Timing::anotherThread:
      emitter.post(emission);
      break;
    case ActionEnding::Timing::beforeReturn:
      emitter.postAndWait(emission);
      break;
    case ActionEnding::Timing::callerThread:
      emission();
      break;
  }
  return result;
}

FakeVolpiControl::Result FakeVolpiControl::prepareScan(const AcquisitionSequence&) {
  calls.record("prepareScan");
  return script.prepareScan.next();
}

FakeVolpiControl::Result FakeVolpiControl::startScan(ScanPosition, AcquisitionSequence) {
  calls.record("startScan");
  return script.startScan.next();
}

tl::expected<std::wstring, std::wstring> FakeVolpiControl::getSerialNumber() {
  calls.record("getSerialNumber");
  return script.getSerialNumber.next();
}

tl::expected<ImageProcessing::Image, std::wstring> FakeVolpiControl::acquireImage() {
  calls.record("acquireImage");
  return script.acquireImage.next();
}

tl::expected<std::vector<ImageProcessing::Point>, std::wstring> FakeVolpiControl::getHotPixels() {
  calls.record("getHotPixels");
  return script.getHotPixels.next();
}

ScanSettings FakeVolpiControl::getSettings() {
  calls.record("getSettings");
  std::lock_guard<std::mutex> guard(mutex);
  return settings;
}

tl::expected<LifetimeTotals, std::wstring> FakeVolpiControl::getLifetimeTotals() {
  calls.record("getLifetimeTotals");
  return script.getLifetimeTotals.next();
}

FakeVolpiControl::Result FakeVolpiControl::updateLifetimeValues() {
  calls.record("updateLifetimeValues");
  return script.updateLifetimeValues.next();
}

tl::expected<InclinometerData, std::wstring> FakeVolpiControl::measureInclination() {
  calls.record("measureInclination");
  return script.measureInclination.next();
}

tl::expected<LedMeasurements, std::wstring> FakeVolpiControl::measureLeds() {
  calls.record("measureLeds");
  return script.measureLeds.next();
}

FakeVolpiControl::Result FakeVolpiControl::abort() {
  calls.record("abort");
  return script.abort.next();
}

tl::expected<float, std::wstring> FakeVolpiControl::getHeatsinkTemperature() {
  calls.record("getHeatsinkTemperature");
  return script.getHeatsinkTemperature.next();
}

tl::expected<void, HeatfoilCheckError> FakeVolpiControl::checkHeatfoilTemperature() {
  calls.record("checkHeatfoilTemperature");
  return script.checkHeatfoilTemperature.next();
}

void FakeVolpiControl::setSettings(const ScanSettings& newSettings) {
  std::lock_guard<std::mutex> guard(mutex);
  settings = newSettings;
}

bool FakeVolpiControl::emitMoveFinished() {
  return emitter.postAndWait([this] { moveFinished(); });
}

bool FakeVolpiControl::emitError(const std::wstring& text) {
  return emitter.postAndWait([this, text] { errorOccurred(text); });
}

bool FakeVolpiControl::waitIdle(std::chrono::milliseconds timeout) const { return emitter.waitIdle(timeout); }

std::vector<FakeVolpiControl::MoveCall> FakeVolpiControl::moveCalls() const {
  std::lock_guard<std::mutex> guard(mutex);
  return moves;
}

std::vector<FakeVolpiControl::InitializeCall> FakeVolpiControl::initializeCalls() const {
  std::lock_guard<std::mutex> guard(mutex);
  return initializations;
}

}  // namespace Ondara::TestSupport
