/*
 * Implements the MCU1 fake: each operation appends its arguments to a record under the mutex, logs
 * its name in calls and returns the next scripted result. A successful initialize also replaces
 * the kept configuration that getBoardSettings and getSettings read. An accepted moveTo or scan is
 * then ended through end, which hands the next scripted ActionEnding to the emitter with callbacks
 * that emit a success or failure report. Scans are numbered from 1 by lastScanAction, while moves
 * carry action 0. The emit methods post reports to the emitter and wait for their slots.
 */
#include "FakeMcu1Control.h"

#include <algorithm>

namespace Ondara::TestSupport {

using namespace LibKelvoController;

FakeMcu1Control::FakeMcu1Control() = default;

FakeMcu1Control::~FakeMcu1Control() { emitter.joinAll(); }

FakeMcu1Control::Result FakeMcu1Control::initialize(const Mcu1Configuration& newConfiguration, bool hardReset) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    // The call is kept even when its scripted result fails, so initializeCalls also lists rejected
    // attempts.
    initializations.push_back(InitializeCall{newConfiguration, hardReset});
  }
  calls.record("initialize");
  Result result = script.initialize.next();
  // Only on success: a failed initialize leaves the previous configuration for the getters.
  if (result) setConfiguration(newConfiguration);
  return result;
}

FakeMcu1Control::Result FakeMcu1Control::moveTo(AxisValues<std::int32_t> target, bool variant) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    moves.push_back(MoveCall{target, variant});
  }
  calls.record("moveTo");
  Result result = script.moveTo.next();
  // A rejected move gets no ending, and the ending script is consumed only by accepted moves, so
  // its k-th entry belongs to the k-th accepted move.
  if (result) end(script.moveEnding.next(), Mcu1Report::Source::moveAction, 0);
  return result;
}

tl::expected<ScanActionId, std::wstring> FakeMcu1Control::scan(ScanPosition position, AcquisitionSequence&& sequence) {
  ScanActionId action = 0;
  {
    std::lock_guard<std::mutex> guard(mutex);
    // The sequence is moved into the record before the result is known, so the caller's sequence
    // is consumed even when the scan is rejected.
    scans.push_back(ScanCall{position, std::move(sequence)});
  }
  calls.record("scan");
  Result result = script.scan.next();
  if (!result) return tl::make_unexpected(result.error());
  {
    std::lock_guard<std::mutex> guard(mutex);
    // Numbers are given only after acceptance: with an accepted, a rejected and an accepted scan,
    // lastScanAction goes 0 → 1 → 1 → 2, so the actions are 1 and 2.
    action = ++lastScanAction;
  }
  // The ending is started outside the lock, so its callbacks may call back into the fake without
  // blocking on the mutex held here.
  end(script.scanEnding.next(), Mcu1Report::Source::scanAction, action);
  return action;
}

void FakeMcu1Control::end(const ActionEnding& ending, Mcu1Report::Source source, ScanActionId action) {
  // The ending decides, inside the emitter, which callback runs: the first emits a report without
  // error text, the second one carrying the failure text.
  emitter.endAction(
      ending,
      [this, source, action] {
        emitReport(Mcu1Report{source, action, std::nullopt});
      },
      [this, source, action](const std::wstring& text) {
        emitReport(Mcu1Report{source, action, text});
      });
}

void FakeMcu1Control::emitReport(const Mcu1Report& report) {
  reported(report);
  emitCarryingSignal(*this, report);
}

ScanActionId FakeMcu1Control::actionOrLast(ScanActionId action) const {
  std::lock_guard<std::mutex> guard(mutex);
  // 0 selects the last scan started; before any accepted scan both cases give 0.
  return action != 0 ? action : lastScanAction;
}

tl::expected<std::wstring, std::wstring> FakeMcu1Control::getSerialNumber() {
  calls.record("getSerialNumber");
  return script.getSerialNumber.next();
}

FakeMcu1Control::Result FakeMcu1Control::updateLifetimeValues() {
  calls.record("updateLifetimeValues");
  return script.updateLifetimeValues.next();
}

tl::expected<LifetimeTotals, std::wstring> FakeMcu1Control::getLifetimeTotals() {
  calls.record("getLifetimeTotals");
  return script.getLifetimeTotals.next();
}

tl::expected<LedMeasurements, std::wstring> FakeMcu1Control::measureLeds() {
  calls.record("measureLeds");
  return script.measureLeds.next();
}

tl::expected<InclinometerData, std::wstring> FakeMcu1Control::measureInclination() {
  calls.record("measureInclination");
  return script.measureInclination.next();
}

FakeMcu1Control::Result FakeMcu1Control::abort() {
  calls.record("abort");
  return script.abort.next();
}

FakeMcu1Control::Result FakeMcu1Control::checkAlive() {
  calls.record("checkAlive");
  return script.checkAlive.next();
}

BoardSettings FakeMcu1Control::getBoardSettings() {
  // These getters read the kept configuration, not a script, so they cannot fail; the name is
  // recorded before the lock is taken.
  calls.record("getBoardSettings");
  std::lock_guard<std::mutex> guard(mutex);
  return configuration.board;
}

ScanSettings FakeMcu1Control::getSettings() {
  calls.record("getSettings");
  std::lock_guard<std::mutex> guard(mutex);
  return configuration.scan;
}

FakeMcu1Control::Result FakeMcu1Control::lock() {
  calls.record("lock");
  return script.lock.next();
}

tl::expected<Mcu1State, std::wstring> FakeMcu1Control::getState() {
  calls.record("getState");
  return script.getState.next();
}

tl::expected<float, std::wstring> FakeMcu1Control::getHeatsinkTemperature() {
  calls.record("getHeatsinkTemperature");
  return script.getHeatsinkTemperature.next();
}

float FakeMcu1Control::getMaximumHeatfoilTemperature() {
  // Not recorded in calls; the value is the one last set, 45 by default.
  std::lock_guard<std::mutex> guard(mutex);
  return maximumHeatfoilTemperature;
}

void FakeMcu1Control::setConfiguration(const Mcu1Configuration& newConfiguration) {
  std::lock_guard<std::mutex> guard(mutex);
  configuration = newConfiguration;
}

void FakeMcu1Control::setMaximumHeatfoilTemperature(float maximum) {
  std::lock_guard<std::mutex> guard(mutex);
  maximumHeatfoilTemperature = maximum;
}

bool FakeMcu1Control::emitMoveFinished() {
  // A move's report always names action 0, unlike a scan's.
  return emitter.postAndWait([this] { emitReport(Mcu1Report{Mcu1Report::Source::moveAction, 0, std::nullopt}); });
}

bool FakeMcu1Control::emitScanFinished(ScanActionId action) {
  // The action is resolved before posting, so a scan accepted while this waits does not change
  // which action the report names.
  const Mcu1Report report{Mcu1Report::Source::scanAction, actionOrLast(action), std::nullopt};
  return emitter.postAndWait([this, report] { emitReport(report); });
}

bool FakeMcu1Control::emitScanFailure(const std::wstring& text, ScanActionId action) {
  const Mcu1Report report{Mcu1Report::Source::scanAction, actionOrLast(action), text};
  return emitter.postAndWait([this, report] { emitReport(report); });
}

bool FakeMcu1Control::emitError(const std::wstring& text) {
  // A board report carries action 0 and the text, so it ends no move or scan.
  return emitter.postAndWait([this, text] { emitReport(Mcu1Report{Mcu1Report::Source::board, 0, text}); });
}

bool FakeMcu1Control::waitIdle(std::chrono::milliseconds timeout) const { return emitter.waitIdle(timeout); }

std::vector<FakeMcu1Control::MoveCall> FakeMcu1Control::moveCalls() const {
  // Each getter returns a copy taken under the lock, so a test can inspect it while other threads
  // keep appending.
  std::lock_guard<std::mutex> guard(mutex);
  return moves;
}

std::vector<FakeMcu1Control::ScanCall> FakeMcu1Control::scanCalls() const {
  std::lock_guard<std::mutex> guard(mutex);
  return scans;
}

std::vector<FakeMcu1Control::InitializeCall> FakeMcu1Control::initializeCalls() const {
  std::lock_guard<std::mutex> guard(mutex);
  return initializations;
}

}  // namespace Ondara::TestSupport
