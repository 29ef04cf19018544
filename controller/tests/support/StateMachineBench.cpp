/*
 * Builds a state machine over fakes and a manual virtual clock, records what its signals deliver,
 * and drives it into a chosen state. The constructor scripts the fakes' default answers before the
 * machine is made, hands the initialization sequence to the machine while keeping a raw pointer to
 * it, and attaches a StateWatch that the reach steps wait on. Each reach step chains requests and
 * waits with &&, so the first refusal or timed-out wait ends it with false.
 */
#include "StateMachineBench.h"

#include "StateMachineAccess.h"

#include <limits>

namespace Ondara::TestSupport {

using namespace LibKelvoController;

// The clock runs in manual mode, so only the test moves virtual time and the machine's timed waits
// block until it does.
StateMachineBench::StateMachineBench(IClock::TimePoint clockStart) : clock(VirtualClock::Mode::manual, clockStart) {
  ScanSettings scan;
  scan.maximumHeatfoilTemperature = 45.0F;
  scan.dropletMotionWait = 0;
  for (std::size_t i = 0; i < ledChannelCount; ++i) {
    scan.minimumLux[i] = 10.0F;
    scan.maximumLux[i] = 100.0F;
  }
  scanDevice.setSettings(scan);
  LedMeasurements measurements;
  // The fallback readings (50 lux on every channel, 30 °C) lie inside the limits set just above
  // (10 to 100 lux, at most 45 °C).
  for (float& lux : measurements.lux) lux = 50.0F;
  measurements.temperatureC = 30.0F;
  scanDevice.script.measureLeds.setFallback(measurements);
  scanDevice.script.measureInclination.setFallback(InclinometerData{0.01, -0.02});
  Mcu2Settings board = mcu2.getSettings();
  board.scanning = FanSpeeds{80, 70};
  board.idle = FanSpeeds{20, 10};
  mcu2.setSettings(board);
  barcodeScanning.setReport(IBarcodeScanning::Barcodes{L"H", L"C1", L"C2", L"C3"});

  auto sequence = std::make_unique<FakeInitializationSequence>();
  // The raw pointer is taken before ownership moves into the machine; it stays valid only as long
  // as the machine lives.
  initialization = sequence.get();
  stateMachine =
      std::make_unique<StateMachine>(scanDevice, mcu2, workflow, barcodeScanning, std::move(sequence), clock, settings);
  view = stateMachine.get();
  watch = std::make_unique<StateWatch>(*view);
  (void)view->connectScanFinished([this](const std::wstring& chamber, ScanResult result) {
    // Handlers may run on the machine's threads, so each appends under the mutex that delivered(),
    // errors() and tilts() also take.
    std::lock_guard<std::mutex> guard(mutex);
    results.push_back(Delivered{chamber, std::move(result)});
  });
  (void)view->connectError([this](const std::wstring& text) {
    std::lock_guard<std::mutex> guard(mutex);
    reportedErrors.push_back(text);
  });
  (void)view->connectTiltMeasured([this](std::uint64_t caller, InclinometerData reading) {
    std::lock_guard<std::mutex> guard(mutex);
    readings.push_back(Tilt{caller, reading});
  });
}

StateMachineBench::~StateMachineBench() { destroyMachine(); }

std::unique_ptr<StateMachine> StateMachineBench::handOver() { return std::move(stateMachine); }

void StateMachineBench::releaseHolds() {
  scanDevice.inclinationHold.release();
  mcu2.ledHold.release();
  mcu2.fanHold.release();
  workflow.heatfoilHold.release();
  // The initialization sequence belongs to the machine, so its hold is touched only while a
  // machine is still being driven.
  if (view) initialization->runHold.release();
}

void StateMachineBench::destroyMachine(bool releaseHolds) {
  if (releaseHolds) this->releaseHolds();
  // After handOver() stateMachine is empty, so view keeps pointing at the machine its new owner
  // holds until forgetMachine().
  if (stateMachine) view = nullptr;
  stateMachine.reset();
}

bool StateMachineBench::waitForState(InstrumentState state, std::chrono::milliseconds timeout) const {
  return watch->waitFor(state, timeout);
}

void StateMachineBench::waitForPostedEvents() {
  auto& backEnd = Impl::StateMachineAccess::backEnd(*view);
  // No action has this generation, so the completion is dropped in every state, without a trace.
  const Impl::Events::TiltMeasured noAction{std::numeric_limits<std::uint64_t>::max()};
  (void)backEnd.postAndWait(noAction);
}

bool StateMachineBench::reachReady() { return view->startInitialization() && waitForState(InstrumentState::Ready); }

bool StateMachineBench::reachTrayOpening() {
  // A move that never ends keeps the machine in TrayOpening; waiting for the first moveTo call
  // makes sure the move has begun.
  scanDevice.script.moveEnding.setFallback(ActionEnding::never());
  return reachReady() && view->openTray() && waitForState(InstrumentState::TrayOpening) &&
         scanDevice.calls.waitFor("moveTo", 1);
}

bool StateMachineBench::reachTrayOpen() {
  return reachReady() && view->openTray() && waitForState(InstrumentState::TrayOpen);
}

bool StateMachineBench::reachTrayClosing() {
  // No barcode report is set, so the closing's barcode scanning gets none from the fake; waiting
  // for startScanning shows it has begun.
  barcodeScanning.setReport(std::nullopt);
  return reachTrayOpen() && view->closeTray() && waitForState(InstrumentState::TrayClosing) &&
         barcodeScanning.calls.waitFor("startScanning", 1);
}

bool StateMachineBench::reachWaitingDropletMotion(std::int64_t waitMinutes) {
  if (!reachTrayOpen()) return false;
  RackLayout layout;
  layout.dropletMotionWaitInMinutes = waitMinutes;
  if (!view->setLayout(layout)) return false;
  // Closing the tray after the layout is set returns the machine to Ready; the scan then waits for
  // droplet motion, and one waiter on the clock shows that wait is under way.
  if (!view->closeTray() || !waitForState(InstrumentState::Ready)) return false;
  return view->startScan(scanRequest()) && waitForState(InstrumentState::WaitingDropletMotion) &&
         clock.waitForWaiters(1);
}

bool StateMachineBench::reachScanning() {
  return reachReady() && view->startScan(scanRequest()) && waitForState(InstrumentState::Scanning) &&
         workflow.calls.waitFor("startScan", 1);
}

bool StateMachineBench::reachMeasuringTilt() {
  // Engaged before the request, so the inclinometer read blocks and the machine stays in
  // MeasuringTilt until the hold is released.
  scanDevice.inclinationHold.engage();
  return reachReady() && view->measureTilt(1) && waitForState(InstrumentState::MeasuringTilt) &&
         scanDevice.inclinationHold.waitForHeld();
}

bool StateMachineBench::reach(InstrumentState state) {
  switch (state) {
    case InstrumentState::Offline: return true;
    case InstrumentState::Initializing:
      // Engaged first, so the sequence's run blocks and the machine stays in Initializing.
      initialization->runHold.engage();
      return view->startInitialization() && waitForState(state) && initialization->runHold.waitForHeld();
    case InstrumentState::Ready: return reachReady();
    case InstrumentState::TrayOpening: return reachTrayOpening();
    case InstrumentState::TrayOpen: return reachTrayOpen();
    case InstrumentState::TrayClosing: return reachTrayClosing();
    case InstrumentState::WaitingDropletMotion: return reachWaitingDropletMotion();
    case InstrumentState::Scanning: return reachScanning();
    case InstrumentState::MeasuringTilt: return reachMeasuringTilt();
    case InstrumentState::Errored: return false;
  }
  return false;
}

StartScanParameters StateMachineBench::scanRequest(const std::wstring& chamber) {
  StartScanParameters request;
  request.chamber = chamber;
  // A request for the given chamber at focus 1500, with a single exposure of 100 on channel 0.
  request.focus = 1500;
  request.exposures[ChannelIndex{0}] = 100;
  return request;
}

std::vector<StateMachineBench::Delivered> StateMachineBench::delivered() const {
  std::lock_guard<std::mutex> guard(mutex);
  return results;
}

std::vector<std::wstring> StateMachineBench::errors() const {
  std::lock_guard<std::mutex> guard(mutex);
  return reportedErrors;
}

std::vector<StateMachineBench::Tilt> StateMachineBench::tilts() const {
  std::lock_guard<std::mutex> guard(mutex);
  return readings;
}

}  // namespace Ondara::TestSupport
