// The state machine and the facade over the real scan workflow (on the fake scan device): an
// abort reaches the scan it was asked for, wherever that scan is; a report of the workflow ends only
// the scan it belongs to; an abandoned initialisation stops at whichever step it is in.
#include "FakeBarcodeScanning.h"
#include "FakeInitializationSequence.h"
#include "HeldMcu2Control.h"
#include "LogCapture.h"
#include "PortTestSupport.h"
#include "StateMachineAccess.h"
#include "StateWatch.h"
#include "VirtualClock.h"
#include "WorkflowFixture.h"

#include "controller/KelvoController.h"
#include "controller/StateMachine.h"

#include <libutils/Text.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace Ondara::LibKelvoController {
namespace {

using State = InstrumentState;
using TestSupport::ActionEnding;
using TestSupport::VirtualClock;
using namespace std::chrono_literals;

const wchar_t* const configurationRefused = L"Unable to configure while a scan's pictures are processed";

/// How long a configuration call waits for an old processing here: apart from the wait for the
/// board's last action, which an initialisation makes first, so that a test finds the one it means.
constexpr auto configurationWait = std::chrono::minutes(3);

ImageAcquisitionSettings workflowSettings() {
  ImageAcquisitionSettings settings;
  settings.processingStopTimeout = configurationWait;
  return settings;
}

tl::expected<void, HeatfoilCheckError> unsettledHeatfoil() {
  return tl::make_unexpected(HeatfoilCheckError{HeatfoilCheckError::notStable, L"38.0 degrees"});
}

/// The facade over the real workflow of a workflow fixture (chamber A1), with the fake
/// initialisation sequence, MCU2 commands that can be held and a state machine on a manual clock.
/// A test may step into the hand-over of a scan's result, before the facade gets it.
struct Instrument {
  Instrument() {
    fixture.configure(false);
    auto sequence = std::make_unique<TestSupport::FakeInitializationSequence>();
    initialization = sequence.get();
    auto machine = std::make_unique<StateMachine>(fixture.volpi, mcu2, *fixture.workflow, barcodeScanning,
                                                  std::move(sequence), clock, StateMachineSettings{});
    // Connected before the facade's own slot, so it runs once the machine has taken the result and
    // before the facade has stored it.
    (void)machine->connectScanFinished([this](const std::wstring&, ScanResult) {
      if (duringHandOver) duringHandOver();
    });
    stateMachine = machine.get();
    facade = std::make_unique<KelvoController>(std::move(machine), clock);
    watch = std::make_unique<TestSupport::StateWatch>(*facade);
  }

  ~Instrument() {
    // Nothing the facade's threads wait for stays held while they are stopped and joined.
    initialization->runHold.release();
    fixture.stitcher.stitchHold.release();
    fixture.volpi.startScanHold.release();
    mcu2.fanHold.release();
    mcu2.ledHold.release();
    watch.reset();
    facade.reset();
  }

  bool waitFor(State state) const { return watch->waitFor(state, 10s); }
  bool reachReady() { return facade->startInitialization() && waitFor(State::Ready); }

  /// Scans A1 until its final processing is held in the stitcher, then a voltage alert aborts the
  /// scan and takes the instrument offline; the processing stays held.
  bool abortScanDuringItsProcessing() {
    fixture.stitcher.stitchHold.engage();
    return reachReady() && facade->startScan(TestSupport::WorkflowFixture::request({{0, 100}})) &&
           fixture.stitcher.stitchHold.waitForHeld() && mcu2.emitVoltageAlert(VoltageAlert::Plm24VAlert1) &&
           waitFor(State::Offline);
  }

  TestSupport::WorkflowFixture fixture{true, VirtualClock::Mode::advanceOnSleep, workflowSettings()};
  TestSupport::HeldMcu2Control mcu2;
  TestSupport::FakeBarcodeScanning barcodeScanning;
  VirtualClock clock{VirtualClock::Mode::manual};
  TestSupport::FakeInitializationSequence* initialization = nullptr;
  StateMachine* stateMachine = nullptr;
  /// Set before a scan starts; runs on the thread that hands the scan's result on.
  std::function<void()> duringHandOver;
  std::unique_ptr<KelvoController> facade;
  std::unique_ptr<TestSupport::StateWatch> watch;
};

/// The two ways a failure ends a scan: an alert, which aborts the workflow itself, and a scan-device
/// error outside any tile, whose transition aborts it.
struct ScanEndingFailure {
  const char* name;
  std::function<bool(Instrument&)> fail;
  const wchar_t* error;
};
const ScanEndingFailure failuresThatEndAScan[] = {
    {"voltage alert",
     [](Instrument& instrument) { return instrument.mcu2.emitVoltageAlert(VoltageAlert::Plm24VAlert1); },
     L"PLM 24V alert 1"},
    {"scan-device error outside any tile",
     [](Instrument& instrument) { return instrument.fixture.volpi.emitError(L"MCU1 is in error state"); },
     L"MCU1 is in error state"},
};

// An alert aborts a scan whose final processing runs, and that processing then ends without a
// report (the next initialisation's configuration stops it) or has not reported yet: a device
// error that comes meanwhile or later is no report of that scan, and is reported as the failure it is.
TEST(StateMachineWorkflowTest, DeviceErrorAfterAnAbortedScanIsNotTakenForThatScansReport) {
  for (const bool initialisedAgain : {false, true}) {
    SCOPED_TRACE(initialisedAgain ? "after a new initialisation" : "while the processing runs");
    TestSupport::LogCapture log;
    Instrument instrument;
    ASSERT_TRUE(instrument.abortScanDuringItsProcessing());
    auto& facade = *instrument.facade;
    auto& fixture = instrument.fixture;
    if (!initialisedAgain) {
      ASSERT_TRUE(fixture.volpi.emitError(L"MCU1 is in error state"));
      EXPECT_EQ(facade.error().value_or(L""), L"MCU1 is in error state");
      EXPECT_FALSE(log.contains(L"error of the scan aborted by an alert: MCU1 is in error state"));
      continue;
    }
    // The initialisation's configuration stops the processing and waits for its end (its wait for
    // the aborted scan's last tile start, should that start not have returned yet, comes first).
    ASSERT_TRUE(facade.startInitialization());
    ASSERT_TRUE(fixture.clock.waitForWaitOf(configurationWait));
    fixture.stitcher.stitchHold.release();
    ASSERT_TRUE(instrument.waitFor(State::Ready));
    ASSERT_TRUE(log.waitFor(L"Final processing of chamber A1 stopped for a new configuration", 10s));

    fixture.volpi.script.moveEnding.push(ActionEnding::fails(L"Tray axis blocked"));
    ASSERT_TRUE(facade.openTray());
    ASSERT_TRUE(instrument.waitFor(State::Offline));
    EXPECT_EQ(facade.error().value_or(L""), L"Tray axis blocked");
  }
}

// An error abandons an initialisation while its configuration waits for the end of an abandoned
// scan's processing: the initialisation stops there, at once, without going into its heat-foil wait,
// and a new initialisation is accepted.
TEST(StateMachineWorkflowTest, InitialisationAbandonedWhileItWaitsForAnOldProcessingStopsThere) {
  TestSupport::LogCapture log;
  Instrument instrument;
  ASSERT_TRUE(instrument.abortScanDuringItsProcessing());
  auto& facade = *instrument.facade;
  auto& fixture = instrument.fixture;
  // A foil that never settles: a heat-foil wait would last its six minutes.
  fixture.volpi.script.checkHeatfoilTemperature.setFallback(unsettledHeatfoil());
  const std::size_t heatfoilChecks = fixture.volpi.calls.count("checkHeatfoilTemperature");

  ASSERT_TRUE(facade.startInitialization());
  ASSERT_TRUE(fixture.clock.waitForWaitOf(configurationWait));
  ASSERT_TRUE(instrument.mcu2.emitVoltageAlert(VoltageAlert::Plm5VAlert));
  ASSERT_EQ(facade.getState(), State::Offline);

  ASSERT_TRUE(log.waitFor(L"State Machine : initialization stopped", 10s));
  // Stopped while the processing it waited for is still held, and before any heat-foil check.
  EXPECT_TRUE(fixture.stitcher.stitchHold.waitForHeld(1, 0ms));
  EXPECT_EQ(fixture.volpi.calls.count("checkHeatfoilTemperature"), heatfoilChecks);

  fixture.volpi.script.checkHeatfoilTemperature.setFallback({});
  ASSERT_TRUE(facade.startInitialization());
  fixture.stitcher.stitchHold.release();
  ASSERT_TRUE(instrument.waitFor(State::Ready));
}

// The configuration cannot stop an abandoned scan's processing within its time: the initialisation
// fails rather than going on to Ready beside a processing that still reads the configuration.
TEST(StateMachineWorkflowTest, InitialisationFailsWhenTheOldProcessingOutlivesTheConfigurationsWait) {
  Instrument instrument;
  ASSERT_TRUE(instrument.abortScanDuringItsProcessing());
  auto& facade = *instrument.facade;
  auto& fixture = instrument.fixture;

  ASSERT_TRUE(facade.startInitialization());
  ASSERT_TRUE(fixture.clock.waitForWaitOf(configurationWait));
  fixture.clock.advance(configurationWait);
  const auto settled = instrument.watch->waitUntil([](State state) { return state != State::Initializing; }, 10s);
  ASSERT_TRUE(settled);
  EXPECT_EQ(*settled, State::Offline);
  EXPECT_EQ(facade.error().value_or(L""), configurationRefused);
}

// A failure ends Scanning while the scan thread still sends the scanning fan speeds, before it has
// handed the request to the workflow: an alert (which aborts the workflow itself) or any other error
// (whose transition aborts it). The scan does not start, neither then nor beside the initialisation
// that follows, and no image of it is served.
TEST(StateMachineWorkflowTest, FailureWhileTheScanSetsItsFansKeepsTheScanFromStarting) {
  for (const auto& testCase : failuresThatEndAScan) {
    SCOPED_TRACE(testCase.name);
    TestSupport::LogCapture log;
    Instrument instrument;
    auto& facade = *instrument.facade;
    auto& mcu2 = instrument.mcu2;
    auto& fixture = instrument.fixture;

    ASSERT_TRUE(instrument.reachReady());
    mcu2.fanHold.engage();
    ASSERT_TRUE(facade.startScan(TestSupport::WorkflowFixture::request({{0, 100}})));
    ASSERT_TRUE(mcu2.fanHold.waitForHeld());
    // The scan thread may get to its fans before the machine has entered Scanning.
    ASSERT_TRUE(instrument.waitFor(State::Scanning));

    auto failure = std::async(std::launch::async, [&] { return testCase.fail(instrument); });
    // Going offline sets the idle fan speeds, which the hold keeps as well.
    ASSERT_TRUE(mcu2.fanHold.waitForHeld(2));
    mcu2.fanHold.release();
    ASSERT_TRUE(failure.get());
    ASSERT_TRUE(instrument.waitFor(State::Offline));
    // The transition that abandoned the scan stopped its thread, which hands nothing to the workflow.
    ASSERT_TRUE(log.waitFor(L"State Machine : scan stopped", 10s));

    ASSERT_TRUE(instrument.reachReady());
    EXPECT_EQ(facade.error().value_or(L""), testCase.error);
    EXPECT_EQ(fixture.volpi.calls.count("prepareScan"), 0u);
    EXPECT_EQ(fixture.volpi.calls.count("acquireImage"), 0u);
    EXPECT_TRUE(fixture.volpi.startScans().empty());
    const auto images = facade.getImages(L"A1");
    ASSERT_FALSE(images);
    EXPECT_EQ(images.error(), L"Unable to find images for chamber A1");
  }
}

// A tile runs on the board when the scan device reports a failure of the board itself (the
// keep-alive's), which ends the scan and no action, or an alert ends the scan. Either way the scan is
// over and the tile's action is aborted, so the boards are not driven while the instrument reads
// Offline; the tile's late end (its pictures, or the failure its abort causes) comes while a new
// initialisation waits for it: it requests no tile, starts no final processing and changes neither
// the state nor the error reported. With it the tile has ended: the scan device's next failure (a
// failed tray move) is reported again.
TEST(StateMachineWorkflowTest, ScanEndedWhileItsTileRunsAbortsTheTileWhoseLateEndChangesNothing) {
  const wchar_t* const abortFailure = L"Scan failed: aborted. Aborted by Mcu1Control.";
  struct Case {
    const char* name;
    // The keep-alive's failure comes once the tile runs; otherwise an alert.
    bool keepAlive;
    const wchar_t* error;
    std::size_t tileStarts;
    bool latePictures;
    const wchar_t* lateLine;
  };
  const Case cases[] = {
      {"keep-alive error, late pictures", true, L"MCU1 is in error state", 1, true,
       L"End of a tile of a scan that has ended is dropped"},
      {"keep-alive error, late abort failure", true, L"MCU1 is in error state", 1, false,
       L"End of a tile of a scan that has ended is dropped: Scan failed: aborted. Aborted by Mcu1Control."},
      {"alert, late pictures", false, L"PLM 5V alert", 1, true,
       L"State Machine : error of the scan aborted by an alert: Scan aborted"},
      {"alert, late abort failure", false, L"PLM 5V alert", 1, false,
       L"State Machine : error of the scan aborted by an alert: Scan failed: aborted. Aborted by Mcu1Control."},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    TestSupport::LogCapture log;
    Instrument instrument;
    auto& facade = *instrument.facade;
    auto& fixture = instrument.fixture;
    ASSERT_TRUE(instrument.reachReady());

    // The first tile runs until the test ends it.
    fixture.volpi.script.scanEnding.push(ActionEnding::never());
    ASSERT_TRUE(facade.startScan(TestSupport::WorkflowFixture::request({{0, 100}})));
    ASSERT_TRUE(fixture.volpi.calls.waitFor("startScan", 1));
    const auto firstTile = fixture.volpi.startScans().front().sequence;
    ASSERT_TRUE(instrument.waitFor(State::Scanning));
    if (testCase.keepAlive) {
      ASSERT_TRUE(fixture.volpi.emitError(L"MCU1 is in error state"));
    } else {
      ASSERT_TRUE(instrument.mcu2.emitVoltageAlert(VoltageAlert::Plm5VAlert));
    }
    ASSERT_TRUE(instrument.waitFor(State::Offline));
    EXPECT_EQ(facade.error().value_or(L""), testCase.error);
    EXPECT_TRUE(fixture.volpi.calls.waitFor("abort", 1));

    // The initialisation waits for the aborted tile's end before anything of it reaches the board.
    instrument.initialization->runHold.engage();
    ASSERT_TRUE(facade.startInitialization());
    ASSERT_TRUE(log.waitFor(L"Waiting for the end of the board's last action", 10s));
    EXPECT_FALSE(instrument.initialization->runHold.waitForHeld(1, 0ms));
    if (testCase.latePictures) {
      ASSERT_TRUE(fixture.volpi.emitImages(TestSupport::FakeVolpiControl::constantPictures(firstTile, {32, 24}, 0.2)));
    } else {
      ASSERT_TRUE(fixture.volpi.emitTileFailure(abortFailure));
    }
    ASSERT_TRUE(log.waitFor(testCase.lateLine, 10s));
    ASSERT_TRUE(instrument.initialization->runHold.waitForHeld());
    instrument.initialization->runHold.release();
    ASSERT_TRUE(instrument.waitFor(State::Ready));

    EXPECT_EQ(facade.error().value_or(L""), testCase.error);
    EXPECT_EQ(fixture.volpi.startScans().size(), testCase.tileStarts);
    EXPECT_EQ(fixture.volpi.calls.count("abort"), 1u);
    EXPECT_EQ(fixture.volpi.calls.count("updateLifetimeValues"), 0u);
    EXPECT_TRUE(fixture.stitcher.lastTiles().empty());

    fixture.volpi.script.moveEnding.push(ActionEnding::fails(L"Tray axis blocked"));
    ASSERT_TRUE(facade.openTray());
    ASSERT_TRUE(instrument.waitFor(State::Offline));
    EXPECT_EQ(facade.error().value_or(L""), L"Tray axis blocked");
  }
}

// A tile's start programs the board for a while before the tile's action starts, and the scan ends
// meanwhile: an alert aborts it, or a failure of the board itself (the keep-alive's) ends it. Either
// way the board has no action to abort yet, and the instrument reads Offline. The tile that the start then starts is
// aborted once the start returns, exactly once, and its late end (the failure its abort causes)
// comes while a new initialisation waits for it and changes neither the state nor the error reported.
TEST(StateMachineWorkflowTest, TileWhoseStartReturnsAfterItsScanEndedIsAbortedOnceAndItsLateEndChangesNothing) {
  const wchar_t* const abortFailure = L"Scan failed: aborted. Aborted by Mcu1Control.";
  struct Case {
    const char* name;
    bool keepAlive;
    const wchar_t* error;
    std::size_t tileStarts;
    const wchar_t* lateLine;
  };
  const Case cases[] = {
      {"alert", false, L"PLM 5V alert", 1,
       L"State Machine : error of the scan aborted by an alert: Scan failed: aborted. Aborted by Mcu1Control."},
      {"keep-alive error", true, L"MCU1 is in error state", 1,
       L"End of a tile of a scan that has ended is dropped: Scan failed: aborted. Aborted by Mcu1Control."},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    TestSupport::LogCapture log;
    Instrument instrument;
    auto& facade = *instrument.facade;
    auto& fixture = instrument.fixture;
    ASSERT_TRUE(instrument.reachReady());

    fixture.volpi.script.scanEnding.push(ActionEnding::never());
    fixture.volpi.script.startScan.push({});
    fixture.volpi.script.startScan.push(tl::make_unexpected(std::wstring(L"Another MCU1 action is still running")));
    fixture.volpi.startScanHold.engage();
    ASSERT_TRUE(facade.startScan(TestSupport::WorkflowFixture::request({{0, 100}})));
    ASSERT_TRUE(fixture.volpi.startScanHold.waitForHeld());
    ASSERT_TRUE(instrument.waitFor(State::Scanning));
    if (testCase.keepAlive) {
      ASSERT_TRUE(fixture.volpi.emitError(L"MCU1 is in error state"));
    } else {
      ASSERT_TRUE(instrument.mcu2.emitVoltageAlert(VoltageAlert::Plm5VAlert));
    }
    ASSERT_TRUE(instrument.waitFor(State::Offline));
    EXPECT_EQ(facade.error().value_or(L""), testCase.error);

    // The start returns: the board runs the tile now, and the tile is aborted.
    const std::size_t abortsBeforeTheAction = fixture.volpi.calls.count("abort");
    fixture.volpi.startScanHold.release();
    ASSERT_TRUE(fixture.volpi.calls.waitFor("abort", abortsBeforeTheAction + 1));

    // The initialisation waits for the aborted tile's end before anything of it reaches the board.
    instrument.initialization->runHold.engage();
    ASSERT_TRUE(facade.startInitialization());
    ASSERT_TRUE(log.waitFor(L"Waiting for the end of the board's last action", 10s));
    EXPECT_FALSE(instrument.initialization->runHold.waitForHeld(1, 0ms));
    ASSERT_TRUE(fixture.volpi.emitTileFailure(abortFailure));
    ASSERT_TRUE(log.waitFor(testCase.lateLine, 10s));
    ASSERT_TRUE(instrument.initialization->runHold.waitForHeld());
    instrument.initialization->runHold.release();
    ASSERT_TRUE(instrument.waitFor(State::Ready));

    EXPECT_EQ(facade.error().value_or(L""), testCase.error);
    EXPECT_EQ(fixture.volpi.startScans().size(), testCase.tileStarts);
    EXPECT_EQ(fixture.volpi.calls.count("abort"), abortsBeforeTheAction + 1);
    EXPECT_EQ(fixture.volpi.calls.count("updateLifetimeValues"), 0u);
  }
}

// What can happen while a tile's start is under way (the board control programs the tile, and the
// board has no action to abort yet) and the scan ends: an alert, a scan-device failure (taken for
// the tile's, and then the board refuses its repetition; or, once the scan has ended, a failure of
// no scan), a client's new initialisation or new scan. Then the start returns, with the tile's
// action on the board or without one.
enum class WindowEvent { alert, failure, initialization, scan };

std::string windowSeriesName(const std::vector<WindowEvent>& events, bool programmed, std::size_t heldTile) {
  std::string name = "tile " + std::to_string(heldTile) + " held: ";
  for (const WindowEvent event : events) {
    static const char* const names[] = {"alert", "failure", "init", "scan"};
    name += names[static_cast<int>(event)];
    name += ", ";
  }
  return name + (programmed ? "start returns with the action on the board" : "start fails");
}

const wchar_t* const boardWaitLine = L"Waiting for the end of the board's last action";

/// Drives one event into the window and waits until the instrument has taken it: the state it
/// leads to is reached, or the action it started waits for the tile start.
void driveWindowEvent(Instrument& instrument, const TestSupport::LogCapture& log, WindowEvent event) {
  auto& facade = *instrument.facade;
  const std::size_t waitsBefore = log.messagesStartingWith(boardWaitLine).size();
  const auto waitsOrIs = [&](std::initializer_list<State> states) {
    return TestSupport::waitUntil([&] {
      const State state = facade.getState().value_or(State::Offline);
      return log.messagesStartingWith(boardWaitLine).size() > waitsBefore ||
             std::find(states.begin(), states.end(), state) != states.end();
    });
  };
  switch (event) {
    case WindowEvent::alert:
      ASSERT_TRUE(instrument.mcu2.emitVoltageAlert(VoltageAlert::Plm5VAlert));
      ASSERT_TRUE(TestSupport::waitUntil([&] { return facade.getState() == State::Offline; }));
      break;
    case WindowEvent::failure:
      // Taken for the scan's (then an echo of its abort, if an alert aborted it), or of no scan,
      // which ends an initialisation under way.
      ASSERT_TRUE(instrument.fixture.volpi.emitError(L"MCU1 is in error state"));
      ASSERT_TRUE(TestSupport::waitUntil([&] {
        const State state = facade.getState().value_or(State::Offline);
        return state == State::Offline || state == State::Initializing;
      }));
      break;
    case WindowEvent::initialization:
      if (facade.startInitialization()) {
        ASSERT_TRUE(waitsOrIs({State::Ready, State::Offline}));
      }
      break;
    case WindowEvent::scan:
      if (facade.startScan(TestSupport::WorkflowFixture::request({{0, 100}}))) {
        ASSERT_TRUE(waitsOrIs({State::Ready, State::Offline}));
      }
      break;
  }
}

// Where the board reports the end of the held tile's action once the start has returned and the
// action has been aborted (the abort's answer and the action's end come back separately), or, for
// the last two, where the action ends by itself as the abort comes (the abort finds nothing) and its
// own end comes. A point beyond what the instrument lets happen (a new scan while an initialisation
// waits for the end) is replaced by the instrument's wait for the end.
enum class EndPoint {
  beforeAbortReturns,
  whileAbortIsSent,
  afterAbort,
  afterInitialization,
  whileNextScanSetsFans,
  afterNextScansFirstTile,
  endedAtAbortAfterInitialization,
  endedAtAbortAfterNextScansFirstTile,
};

const char* endPointName(EndPoint point) {
  static const char* const names[] = {"before the abort returns",
                                      "while the abort is sent (an alert and an init during it)",
                                      "after the abort",
                                      "after an init",
                                      "while the next scan sets its fans",
                                      "after the next scan's first tile started",
                                      "ended at the abort, after an init",
                                      "ended at the abort, after the next scan's first tile started"};
  return names[static_cast<int>(point)];
}

bool endsAtAbort(EndPoint point) {
  return point == EndPoint::endedAtAbortAfterInitialization || point == EndPoint::endedAtAbortAfterNextScansFirstTile;
}

/// Takes the instrument from where the window left it towards the point, and reports the held end
/// there (or where the instrument waits for it). Returns whether it started the next scan.
bool reachEndPoint(Instrument& instrument, const TestSupport::LogCapture& log, EndPoint point,
                   std::size_t waitsBeforeTheWindow) {
  auto& facade = *instrument.facade;
  auto& volpi = instrument.fixture.volpi;
  bool nextScanStarted = false;
  const auto state = [&] { return facade.getState().value_or(State::Offline); };
  const auto waits = [&] { return log.messagesStartingWith(boardWaitLine).size(); };
  // An initialisation asked for in the window or since waits for the end.
  const auto initializationWaits = [&] { return state() == State::Initializing && waits() > waitsBeforeTheWindow; };
  switch (point) {
    case EndPoint::beforeAbortReturns: break;
    case EndPoint::whileAbortIsSent:
      EXPECT_TRUE(volpi.abortHold.waitForHeld());
      driveWindowEvent(instrument, log, WindowEvent::alert);
      driveWindowEvent(instrument, log, WindowEvent::initialization);
      EXPECT_TRUE(volpi.calls.waitFor("aborted end reported", 1));
      volpi.abortHold.release();
      break;
    case EndPoint::afterAbort:
      EXPECT_TRUE(volpi.calls.waitFor("abort returned", 1));
      EXPECT_TRUE(volpi.releaseAbortedEnd());
      break;
    default: {
      EXPECT_TRUE(volpi.calls.waitFor("abort returned", 1));
      // An init: one under way from the window, or a new one once the instrument is Offline.
      EXPECT_TRUE(TestSupport::waitUntil([&] {
        return initializationWaits() || state() == State::Ready || facade.startInitialization().has_value();
      }));
      EXPECT_TRUE(TestSupport::waitUntil([&] { return initializationWaits() || state() == State::Ready; }));
      const bool nextScan = point == EndPoint::whileNextScanSetsFans || point == EndPoint::afterNextScansFirstTile ||
                            point == EndPoint::endedAtAbortAfterNextScansFirstTile;
      if (nextScan && state() == State::Ready) {
        const std::size_t actionsBefore = volpi.calls.count("tile action");
        const std::size_t waitsBeforeTheScan = waits();
        if (point == EndPoint::whileNextScanSetsFans) instrument.mcu2.fanHold.engage();
        nextScanStarted = facade.startScan(TestSupport::WorkflowFixture::request({{0, 100}})).has_value();
        EXPECT_TRUE(nextScanStarted);
        if (point == EndPoint::whileNextScanSetsFans) {
          EXPECT_TRUE(instrument.mcu2.fanHold.waitForHeld());
        } else {
          EXPECT_TRUE(TestSupport::waitUntil(
              [&] { return waits() > waitsBeforeTheScan || volpi.calls.count("tile action") > actionsBefore; }));
        }
      }
      EXPECT_TRUE(volpi.releaseAbortedEnd());
      EXPECT_TRUE(volpi.calls.waitFor("aborted end reported", 1));
      instrument.mcu2.fanHold.release();
      break;
    }
  }
  return nextScanStarted;
}

/// One series: a scan whose first or second tile's start is held, the events, the start's return;
/// then the held tile's action (if it started) ends at the point, and the instrument is initialised
/// and scans again. No tile of the ended scan starts after the window; its action is aborted at
/// most once, and before anything of a later initialisation or scan reaches the board that action
/// has ended; no action of the next scan is aborted, which scans each tile once and stores its result.
void runWindowSeries(const std::vector<WindowEvent>& events, bool programmed, std::size_t heldTile, EndPoint point) {
  SCOPED_TRACE(windowSeriesName(events, programmed, heldTile) + "; the end " + endPointName(point));
  TestSupport::LogCapture log;
  // The second tile's start is held from the first tile's pictures on, once.
  std::atomic<bool> holdNextStart{heldTile == 2};
  Instrument instrument;
  auto& facade = *instrument.facade;
  auto& volpi = instrument.fixture.volpi;
  volpi.oneActionAtATime = true;
  volpi.actionEndsAtAbort = endsAtAbort(point);
  switch (point) {
    case EndPoint::beforeAbortReturns:
      volpi.abortedEnd = TestSupport::FakeVolpiControl::AbortedEnd::beforeAbortReturns;
      break;
    case EndPoint::whileAbortIsSent:
      volpi.abortedEnd = TestSupport::FakeVolpiControl::AbortedEnd::afterAbort;
      if (programmed) volpi.abortHold.engage();
      break;
    default: volpi.abortedEnd = TestSupport::FakeVolpiControl::AbortedEnd::held; break;
  }
  instrument.initialization->onRun = [&volpi] { volpi.calls.record("initialization"); };
  ASSERT_TRUE(instrument.reachReady());

  if (heldTile == 2) {
    volpi.script.scanEnding.push(ActionEnding::succeeds());
    volpi.script.programScan.push({});
    volpi.pictures = [&volpi, &holdNextStart](const TestSupport::FakeVolpiControl::StartScanCall& call) {
      if (holdNextStart.exchange(false)) volpi.startScanHold.engage();
      return TestSupport::FakeVolpiControl::constantPictures(call.sequence, {32, 24}, 0.25);
    };
  } else {
    volpi.startScanHold.engage();
  }
  // The held tile's action runs until it is aborted.
  if (programmed) {
    volpi.script.scanEnding.push(ActionEnding::never());
  } else {
    volpi.script.programScan.push(tl::make_unexpected(std::wstring(L"Sequence not written")));
  }
  ASSERT_TRUE(facade.startScan(TestSupport::WorkflowFixture::request({{0, 100}})));
  ASSERT_TRUE(volpi.startScanHold.waitForHeld());
  ASSERT_TRUE(instrument.waitFor(State::Scanning));
  const std::size_t windowStart = volpi.calls.names().size();
  const std::size_t waitsBeforeTheWindow = log.messagesStartingWith(boardWaitLine).size();
  for (const WindowEvent event : events) {
    driveWindowEvent(instrument, log, event);
    if (::testing::Test::HasFatalFailure()) return;
  }

  volpi.startScanHold.release();
  ASSERT_TRUE(volpi.calls.waitFor(programmed ? "tile action" : "programming failed", 1));
  std::size_t nextScanFrom = 0;
  bool nextScanStarted = false;
  if (programmed) {
    // The instrument has aborted the ended scan's action by now or will once the start has
    // returned; its end comes at the point.
    ASSERT_TRUE(volpi.calls.waitFor("abort", 1));
    nextScanFrom = volpi.startScans().size();
    nextScanStarted = reachEndPoint(instrument, log, point, waitsBeforeTheWindow);
    if (::testing::Test::HasFailure()) return;
  }
  ASSERT_TRUE(TestSupport::waitUntil([&] {
    const State state = facade.getState().value_or(State::Offline);
    return state == State::Ready || state == State::Offline;
  }));
  ASSERT_TRUE(volpi.waitIdle());
  if (!nextScanStarted) {
    if (facade.getState() == State::Offline) {
      // An initialisation that a failure abandoned may still be on its way out.
      ASSERT_TRUE(TestSupport::waitUntil([&] { return facade.startInitialization().has_value(); }));
      ASSERT_TRUE(instrument.waitFor(State::Ready));
    }
    nextScanFrom = volpi.startScans().size();
    const auto rescan = facade.startScan(TestSupport::WorkflowFixture::request({{0, 100}}));
    ASSERT_TRUE(rescan) << LibUtils::toString(rescan.error()) << " in state "
                        << static_cast<int>(facade.getState().value_or(State::Offline));
  }
  ASSERT_TRUE(instrument.waitFor(State::Ready)) << LibUtils::toString(facade.error().value_or(L""));
  EXPECT_TRUE(facade.getImages(L"A1"));

  const auto names = volpi.calls.names();
  const auto from = names.begin() + static_cast<std::ptrdiff_t>(windowStart);
  const auto settled =
      std::distance(names.begin(), std::find(from, names.end(), programmed ? "aborted end" : "programming failed"));
  EXPECT_EQ(std::count(from, names.end(), "abort hit"), programmed && !endsAtAbort(point) ? 1 : 0);
  for (const char* later : {"initialization", "prepareScan"}) {
    const auto first = std::distance(names.begin(), std::find(from, names.end(), later));
    EXPECT_LT(settled, first) << later << " reached the board before the ended scan's action had ended";
  }
  // The next scan scans each of its tiles once.
  const auto scans = volpi.startScans();
  std::vector<std::pair<std::int32_t, std::int32_t>> positions;
  for (std::size_t i = nextScanFrom; i < scans.size(); ++i) {
    positions.emplace_back(scans[i].position.optics, scans[i].position.tray);
  }
  std::sort(positions.begin(), positions.end());
  EXPECT_EQ(std::adjacent_find(positions.begin(), positions.end()), positions.end()) << "a tile scanned twice";
  // No tile of the ended scan started after the window: its actions are the held one's and those
  // before, the rest are the next scan's.
  const auto actions = volpi.tileActions();
  const std::size_t held = heldTile - 1;
  const std::size_t endedScansActions = programmed ? heldTile : heldTile - 1;
  EXPECT_EQ(actions.size(), endedScansActions + positions.size());
  ASSERT_GT(actions.size(), held);
  for (std::size_t i = 0; i < actions.size(); ++i) {
    EXPECT_EQ(actions[i].aborted, programmed && !endsAtAbort(point) && i == held) << "action " << i;
  }
  EXPECT_FALSE(actions.back().running);
}

// Every series of up to three events in the window, the first of which ends the scan, while the
// first tile's start or the second's (after the first tile's pictures) is under way, with the end of
// the action that the start leaves on the board at each point.
class TileStartWindowTest : public ::testing::TestWithParam<std::tuple<WindowEvent, bool, std::size_t, EndPoint>> {};

/// Names a row by its first event, its held tile, how the start returns and the end point.
std::string windowRowName(const ::testing::TestParamInfo<TileStartWindowTest::ParamType>& info) {
  const auto [first, programmed, heldTile, point] = info.param;
  static const char* const points[] = {"BeforeAbortReturns",
                                       "WhileAbortIsSent",
                                       "AfterAbort",
                                       "AfterInit",
                                       "WhileNextScanSetsFans",
                                       "AfterNextScansFirstTile",
                                       "EndedAtAbortAfterInit",
                                       "EndedAtAbortAfterNextScansFirstTile"};
  return std::string(first == WindowEvent::alert ? "Alert" : "Failure") + "Tile" + std::to_string(heldTile) +
         (programmed ? "Started" : "StartFails") + points[static_cast<int>(point)];
}

TEST_P(TileStartWindowTest, EndedScansTileIsAbortedOnceAndEndsBeforeAnythingNewReachesTheBoard) {
  const auto [first, programmed, heldTile, point] = GetParam();
  const WindowEvent any[] = {WindowEvent::alert, WindowEvent::failure, WindowEvent::initialization, WindowEvent::scan};
  std::vector<std::vector<WindowEvent>> series{{first}};
  for (const WindowEvent second : any) {
    series.push_back({first, second});
    for (const WindowEvent third : any) series.push_back({first, second, third});
  }
  for (const auto& events : series) {
    runWindowSeries(events, programmed, heldTile, point);
    if (HasFailure()) return;
  }
}

// A start that fails leaves no action on the board: one point is enough for it.
INSTANTIATE_TEST_SUITE_P(StateMachineWorkflowTest, TileStartWindowTest,
                         ::testing::Combine(::testing::Values(WindowEvent::alert, WindowEvent::failure),
                                            ::testing::Values(false), ::testing::Values(std::size_t{1}, std::size_t{2}),
                                            ::testing::Values(EndPoint::afterAbort)),
                         windowRowName);
INSTANTIATE_TEST_SUITE_P(
    StateMachineWorkflowTestEndPoints, TileStartWindowTest,
    ::testing::Combine(::testing::Values(WindowEvent::alert, WindowEvent::failure), ::testing::Values(true),
                       ::testing::Values(std::size_t{1}, std::size_t{2}),
                       ::testing::Values(EndPoint::beforeAbortReturns, EndPoint::whileAbortIsSent, EndPoint::afterAbort,
                                         EndPoint::afterInitialization, EndPoint::whileNextScanSetsFans,
                                         EndPoint::afterNextScansFirstTile, EndPoint::endedAtAbortAfterInitialization,
                                         EndPoint::endedAtAbortAfterNextScansFirstTile)),
    windowRowName);

// A scan's result is on its way to the facade when a failure ends the scan: an alert, which aborts
// the scan, or a scan-device error outside any tile. The failure runs to its end (Offline, the
// stored results cleared) after the machine took the result and before the facade stored it: the
// result is not stored.
TEST(StateMachineWorkflowTest, ResultOfAScanEndedWhileItIsHandedOnIsNotStored) {
  for (const auto& testCase : failuresThatEndAScan) {
    SCOPED_TRACE(testCase.name);
    Instrument instrument;
    auto& facade = *instrument.facade;
    ASSERT_TRUE(instrument.reachReady());

    std::promise<bool> failed;
    instrument.duringHandOver = [&] {
      failed.set_value(testCase.fail(instrument) && instrument.waitFor(State::Offline));
    };
    // Connected after the facade's slot: the hand-over is over once it runs.
    std::promise<void> handedOn;
    const boost::signals2::scoped_connection last =
        instrument.stateMachine->connectScanFinished([&](const std::wstring&, ScanResult) { handedOn.set_value(); });
    ASSERT_TRUE(facade.startScan(TestSupport::WorkflowFixture::request({{0, 100}})));
    auto failure = failed.get_future();
    ASSERT_EQ(failure.wait_for(20s), std::future_status::ready);
    ASSERT_TRUE(failure.get());
    auto handOver = handedOn.get_future();
    ASSERT_EQ(handOver.wait_for(20s), std::future_status::ready);

    EXPECT_EQ(facade.getState(), State::Offline);
    EXPECT_EQ(facade.error().value_or(L""), testCase.error);
    const auto images = facade.getImages(L"A1");
    ASSERT_FALSE(images);
    EXPECT_EQ(images.error(), L"Unable to find images for chamber A1");
  }
}

// As above, but the failure's Error event waits in the queue behind another event that a thread is
// processing (here the machine's entry into Scanning, held by a receiver of the state's change; any
// event under way holds the queue alike): the failure clears the stored results before the machine
// takes the scan off. The scan is marked where the failure is emitted (an alert marks it aborted,
// the scan device's failure outside any tile marks it ended), so the result is not stored.
TEST(StateMachineWorkflowTest, ResultOfAScanEndedWhileItsFailureWaitsInTheQueueIsNotStored) {
  for (const auto& testCase : failuresThatEndAScan) {
    SCOPED_TRACE(testCase.name);
    Instrument instrument;
    auto& facade = *instrument.facade;
    ASSERT_TRUE(instrument.reachReady());

    std::promise<void> handedOn;
    const std::shared_future<void> handOver = handedOn.get_future().share();
    const boost::signals2::scoped_connection entry =
        Impl::StateMachineAccess::backEnd(*instrument.stateMachine).publicStateChanged.connect([handOver](State state) {
          if (state == State::Scanning) (void)handOver.wait_for(60s);
        });
    std::promise<bool> failed;
    auto failure = failed.get_future();
    instrument.duringHandOver = [&] { failed.set_value(testCase.fail(instrument)); };
    const boost::signals2::scoped_connection last =
        instrument.stateMachine->connectScanFinished([&](const std::wstring&, ScanResult) { handedOn.set_value(); });
    auto started = std::async(std::launch::async, [&] {
      return facade.startScan(TestSupport::WorkflowFixture::request({{0, 100}}));
    });
    ASSERT_EQ(handOver.wait_for(20s), std::future_status::ready);
    ASSERT_TRUE(failure.get());
    ASSERT_TRUE(started.get());

    ASSERT_TRUE(instrument.waitFor(State::Offline));
    EXPECT_EQ(facade.error().value_or(L""), testCase.error);
    const auto images = facade.getImages(L"A1");
    ASSERT_FALSE(images);
    EXPECT_EQ(images.error(), L"Unable to find images for chamber A1");
  }
}

namespace reports {

// ---- Each report of the scan device says whose it is -----------------------------------------

const wchar_t* const keepAliveLost = L"Timeout, didn't receive any response";

/// The board as the series need it: one action at a time, and the end of an aborted action (or of
/// one that ended as the abort came) kept until the test lets it go.
void keepAbortedEnds(Instrument& instrument) {
  auto& volpi = instrument.fixture.volpi;
  volpi.oneActionAtATime = true;
  volpi.abortedEnd = TestSupport::FakeVolpiControl::AbortedEnd::held;
}

/// The first tile's action runs until it is aborted.
void runningTile(Instrument& instrument) { instrument.fixture.volpi.script.scanEnding.push(ActionEnding::never()); }

/// As runningTile, with the first tile's start held.
void heldStart(Instrument& instrument) {
  runningTile(instrument);
  instrument.fixture.volpi.startScanHold.engage();
}

bool alert(Instrument& instrument) {
  return instrument.mcu2.emitVoltageAlert(VoltageAlert::Plm5VAlert) && instrument.waitFor(State::Offline);
}

bool keepAliveFails(Instrument& instrument) { return instrument.fixture.volpi.emitError(keepAliveLost); }

/// A series that the instrument's going Offline ends.
bool reachesOffline(Instrument& instrument, const TestSupport::LogCapture&) {
  return instrument.waitFor(State::Offline);
}

/// One series of reports around a scan that ends in failure.
struct ReportSeries {
  const char* name;
  /// Scripts the fake before the scan starts.
  std::function<void(Instrument&)> arrange;
  /// Drives the series once the scan has started, until the scan has failed; false when a step
  /// did not happen.
  std::function<bool(Instrument&, const TestSupport::LogCapture&)> drive;
  /// The failed scan's action still owes its end (which the fake holds) when the series is over.
  bool endOwed;
};

std::ostream& operator<<(std::ostream& out, const ReportSeries& series) { return out << series.name; }

const ReportSeries reportSeries[] = {
    {"the tile's own failure, then its repetition refused while the keep-alive has failed",
     [](Instrument& instrument) {
       auto& script = instrument.fixture.volpi.script;
       script.scanEnding.push(ActionEnding::fails(L"Scan failed: Timeout, didn't receive any response"));
       script.startScan.push({});
       script.startScan.push(tl::make_unexpected(std::wstring(L"Cannot start scanning, the mcu1 is not alive")));
     },
     reachesOffline, false},
    {"the tile's own failure, then the repetition's sequence cannot be written",
     [](Instrument& instrument) {
       auto& script = instrument.fixture.volpi.script;
       script.scanEnding.push(ActionEnding::fails(L"Scan failed: Timeout, didn't receive any response"));
       script.programScan.push({});
       script.programScan.push(tl::make_unexpected(std::wstring(L"Failed to set FlashWindowTimespan: COM Error")));
     },
     reachesOffline, false},
    {"an alert while the start is under way, then the tile's own failure before the start returns",
     [](Instrument& instrument) {
       instrument.fixture.volpi.startScanHold.engage();
       instrument.fixture.volpi.script.scanEnding.push(
           ActionEnding::fails(L"Scan failed: Flash out of flash window, ", ActionEnding::Timing::beforeReturn));
     },
     [](Instrument& instrument, const TestSupport::LogCapture& log) {
       auto& volpi = instrument.fixture.volpi;
       if (!volpi.startScanHold.waitForHeld() || !alert(instrument)) return false;
       volpi.startScanHold.release();
       return log.waitFor(L"error of the scan aborted by an alert: Scan failed: Flash out of flash window", 10s);
     },
     false},
    {"a keep-alive failure while the start is under way", heldStart,
     [](Instrument& instrument, const TestSupport::LogCapture&) {
       auto& volpi = instrument.fixture.volpi;
       if (!volpi.startScanHold.waitForHeld() || !keepAliveFails(instrument)) return false;
       volpi.startScanHold.release();
       return instrument.waitFor(State::Offline) && volpi.calls.waitFor("abort returned", 1);
     },
     true},
    {"a keep-alive failure while the tile runs", runningTile,
     [](Instrument& instrument, const TestSupport::LogCapture&) {
       auto& volpi = instrument.fixture.volpi;
       return volpi.calls.waitFor("tile action", 1) && keepAliveFails(instrument) &&
              instrument.waitFor(State::Offline) && volpi.calls.waitFor("abort returned", 1);
     },
     true},
    {"a keep-alive failure while the abort is owed", heldStart,
     [](Instrument& instrument, const TestSupport::LogCapture&) {
       auto& volpi = instrument.fixture.volpi;
       if (!volpi.startScanHold.waitForHeld() || !alert(instrument) || !keepAliveFails(instrument)) return false;
       volpi.startScanHold.release();
       return volpi.calls.waitFor("abort returned", 1);
     },
     true},
    {"a keep-alive failure while the abort that another one asked for is sent",
     [](Instrument& instrument) {
       runningTile(instrument);
       instrument.fixture.volpi.abortHold.engage();
     },
     [](Instrument& instrument, const TestSupport::LogCapture&) {
       auto& volpi = instrument.fixture.volpi;
       if (!volpi.calls.waitFor("tile action", 1)) return false;
       // The first failure ends the scan and sends the abort, which the board holds; the second
       // comes while it is being sent.
       auto first = std::async(std::launch::async, [&instrument] { return keepAliveFails(instrument); });
       if (!volpi.abortHold.waitForHeld()) return false;
       const bool second = keepAliveFails(instrument);
       volpi.abortHold.release();
       return first.get() && second && instrument.waitFor(State::Offline) && volpi.calls.waitFor("abort returned", 1);
     },
     true},
    {"a keep-alive failure after the abort stopped the tile, before its end", runningTile,
     [](Instrument& instrument, const TestSupport::LogCapture&) {
       auto& volpi = instrument.fixture.volpi;
       return volpi.calls.waitFor("tile action", 1) && alert(instrument) && volpi.calls.waitFor("abort returned", 1) &&
              keepAliveFails(instrument);
     },
     true},
    {"the tile ends by itself as the abort comes, which finds nothing",
     [](Instrument& instrument) {
       runningTile(instrument);
       instrument.fixture.volpi.actionEndsAtAbort = true;
     },
     [](Instrument& instrument, const TestSupport::LogCapture&) {
       auto& volpi = instrument.fixture.volpi;
       return volpi.calls.waitFor("tile action", 1) && alert(instrument) && volpi.calls.waitFor("abort returned", 1);
     },
     true},
};

class ReportSeriesTest : public ::testing::TestWithParam<ReportSeries> {};

// Each series ends a scan. The client's initialisation then goes on at once when no end of the
// board's action is on its way, and waits for the one that is (nothing of it reaches the board
// before); it reaches Ready, and so does the one after it. The failed scan's action is aborted at
// most once, and the next scan scans each tile once, aborts none and stores its result.
TEST_P(ReportSeriesTest, TheNextInitialisationWaitsForNoEndButTheOneOnItsWay) {
  const ReportSeries& series = GetParam();
  TestSupport::LogCapture log;
  Instrument instrument;
  auto& facade = *instrument.facade;
  auto& volpi = instrument.fixture.volpi;
  keepAbortedEnds(instrument);
  instrument.initialization->onRun = [&volpi] { volpi.calls.record("initialization"); };
  ASSERT_TRUE(instrument.reachReady());
  series.arrange(instrument);
  ASSERT_TRUE(facade.startScan(TestSupport::WorkflowFixture::request({{0, 100}})));
  ASSERT_TRUE(series.drive(instrument, log));
  ASSERT_TRUE(instrument.waitFor(State::Offline));

  const std::size_t waitsBefore = log.messagesStartingWith(boardWaitLine).size();
  const std::size_t initializationsBefore = volpi.calls.count("initialization");
  ASSERT_TRUE(TestSupport::waitUntil([&] { return facade.startInitialization().has_value(); }));
  if (series.endOwed) {
    ASSERT_TRUE(TestSupport::waitUntil([&] { return log.messagesStartingWith(boardWaitLine).size() > waitsBefore; }));
    EXPECT_EQ(facade.getState(), State::Initializing);
    EXPECT_EQ(volpi.calls.count("initialization"), initializationsBefore) << "reached the board before the end";
    ASSERT_TRUE(volpi.releaseAbortedEnd());
  }
  ASSERT_TRUE(instrument.waitFor(State::Ready)) << LibUtils::toString(facade.error().value_or(L""));
  if (!series.endOwed) {
    EXPECT_EQ(log.messagesStartingWith(boardWaitLine).size(), waitsBefore) << "waited for no end";
  }
  ASSERT_TRUE(volpi.waitIdle());
  ASSERT_TRUE(instrument.reachReady());

  const std::size_t nextScanFrom = volpi.startScans().size();
  const std::size_t nextActionsFrom = volpi.tileActions().size();
  ASSERT_TRUE(facade.startScan(TestSupport::WorkflowFixture::request({{0, 100}})));
  ASSERT_TRUE(instrument.waitFor(State::Ready)) << LibUtils::toString(facade.error().value_or(L""));
  EXPECT_TRUE(facade.getImages(L"A1"));
  EXPECT_LE(volpi.calls.count("abort hit"), 1u);
  const auto scans = volpi.startScans();
  std::vector<std::pair<std::int32_t, std::int32_t>> positions;
  for (std::size_t i = nextScanFrom; i < scans.size(); ++i) {
    positions.emplace_back(scans[i].position.optics, scans[i].position.tray);
  }
  std::sort(positions.begin(), positions.end());
  EXPECT_EQ(std::adjacent_find(positions.begin(), positions.end()), positions.end()) << "a tile scanned twice";
  const auto actions = volpi.tileActions();
  for (std::size_t i = nextActionsFrom; i < actions.size(); ++i) EXPECT_FALSE(actions[i].aborted) << "action " << i;
}

std::string reportSeriesName(const ::testing::TestParamInfo<ReportSeries>& info) {
  std::string name;
  bool upper = true;
  for (const char* c = info.param.name; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c)) == 0) {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
    upper = false;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(StateMachineWorkflowTest, ReportSeriesTest, ::testing::ValuesIn(reportSeries),
                         reportSeriesName);

// An end that is owed and never comes holds the instrument only for the bound: the waiting
// initialisation fails once, the record is given up, the next one goes on at once, and the late
// end of the given-up action changes nothing.
TEST(StateMachineWorkflowTest, ActionWhoseEndNeverComesIsGivenUpAtTheBound) {
  TestSupport::LogCapture log;
  Instrument instrument;
  auto& facade = *instrument.facade;
  auto& volpi = instrument.fixture.volpi;
  keepAbortedEnds(instrument);
  ASSERT_TRUE(instrument.reachReady());
  runningTile(instrument);
  ASSERT_TRUE(facade.startScan(TestSupport::WorkflowFixture::request({{0, 100}})));
  ASSERT_TRUE(volpi.calls.waitFor("tile action", 1));
  ASSERT_TRUE(alert(instrument));
  ASSERT_TRUE(volpi.calls.waitFor("abort returned", 1));

  ASSERT_TRUE(facade.startInitialization());
  ASSERT_TRUE(instrument.fixture.clock.waitForWaitOf(ImageAcquisitionSettings{}.boardActionTimeout));
  instrument.fixture.clock.advance(ImageAcquisitionSettings{}.boardActionTimeout);
  ASSERT_TRUE(instrument.waitFor(State::Offline));
  EXPECT_EQ(facade.error().value_or(L""), L"The board's last action did not end in time");
  EXPECT_TRUE(log.contains(L"The board's last action is given up: tile 1, attempt 1 of scan 1 (board action 1)"));

  const std::size_t waitsBefore = log.messagesStartingWith(boardWaitLine).size();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return facade.startInitialization().has_value(); }));
  ASSERT_TRUE(instrument.waitFor(State::Ready)) << LibUtils::toString(facade.error().value_or(L""));
  EXPECT_EQ(log.messagesStartingWith(boardWaitLine).size(), waitsBefore);

  // The late end comes while the next scan's first tile is being started: it is not that tile's.
  const std::size_t nextScanFrom = volpi.startScans().size();
  volpi.startScanHold.engage();
  ASSERT_TRUE(facade.startScan(TestSupport::WorkflowFixture::request({{0, 100}})));
  ASSERT_TRUE(volpi.startScanHold.waitForHeld());
  ASSERT_TRUE(volpi.releaseAbortedEnd());
  ASSERT_TRUE(log.waitFor(L"End of a board action that is over is dropped (action 1)", 10s));
  volpi.startScanHold.release();
  ASSERT_TRUE(instrument.waitFor(State::Ready)) << LibUtils::toString(facade.error().value_or(L""));
  EXPECT_TRUE(facade.getImages(L"A1"));
  const auto scans = volpi.startScans();
  std::vector<std::pair<std::int32_t, std::int32_t>> positions;
  for (std::size_t i = nextScanFrom; i < scans.size(); ++i) {
    positions.emplace_back(scans[i].position.optics, scans[i].position.tray);
  }
  std::sort(positions.begin(), positions.end());
  EXPECT_EQ(std::adjacent_find(positions.begin(), positions.end()), positions.end()) << "a tile scanned twice";
}

// The start of a tile whose end came before it returned finds the record moved on to the next
// tile: it leaves that record alone, so an abort owed to the next tile reaches the next tile's
// action once that one's start returns.
TEST(StateMachineWorkflowTest, StartReturningAfterTheNextTilesStartBeganLeavesTheNextTilesRecordAlone) {
  TestSupport::LogCapture log;
  Instrument instrument;
  auto& facade = *instrument.facade;
  auto& volpi = instrument.fixture.volpi;
  keepAbortedEnds(instrument);
  ASSERT_TRUE(instrument.reachReady());
  TestSupport::Hold firstReturn;
  firstReturn.engage();
  std::atomic<bool> holdNextStart{true};
  volpi.beforeStartReturns = [&firstReturn](std::size_t call) {
    if (call == 0) (void)firstReturn.pass();
  };
  volpi.pictures = [&volpi, &holdNextStart](const TestSupport::FakeVolpiControl::StartScanCall& call) {
    if (holdNextStart.exchange(false)) volpi.startScanHold.engage();
    return TestSupport::FakeVolpiControl::constantPictures(call.sequence, {32, 24}, 0.25);
  };
  volpi.script.scanEnding.push(ActionEnding::succeeds());
  volpi.script.scanEnding.push(ActionEnding::never());
  ASSERT_TRUE(facade.startScan(TestSupport::WorkflowFixture::request({{0, 100}})));
  // The first tile's pictures came while its start has not returned, and the second tile's start
  // is under way.
  ASSERT_TRUE(firstReturn.waitForHeld());
  ASSERT_TRUE(volpi.startScanHold.waitForHeld());
  ASSERT_TRUE(alert(instrument));
  firstReturn.release();
  ASSERT_TRUE(log.waitFor(L"The start of a tile whose record has moved on has returned", 10s));
  volpi.startScanHold.release();
  ASSERT_TRUE(volpi.calls.waitFor("abort returned", 1));
  const auto actions = volpi.tileActions();
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_FALSE(actions[0].aborted);
  EXPECT_TRUE(actions[1].aborted) << "the second tile's action runs on";
  ASSERT_TRUE(volpi.releaseAbortedEnd());
  ASSERT_TRUE(TestSupport::waitUntil([&] { return facade.startInitialization().has_value(); }));
  ASSERT_TRUE(instrument.waitFor(State::Ready)) << LibUtils::toString(facade.error().value_or(L""));
}

// A scan's last step fails late, after an alert ended it and the next scan has put its tile on the
// board: the failure is the old scan's, and the new scan's action is not aborted for it.
TEST(StateMachineWorkflowTest, LateFailureOfAnEndedScanAbortsNoActionOfTheNextScan) {
  TestSupport::LogCapture log;
  Instrument instrument;
  auto& facade = *instrument.facade;
  auto& volpi = instrument.fixture.volpi;
  keepAbortedEnds(instrument);
  ASSERT_TRUE(instrument.reachReady());
  volpi.lifetimeHold.engage();
  volpi.script.updateLifetimeValues.push(tl::make_unexpected(std::wstring(L"Update lifetime values: COM Error")));
  ASSERT_TRUE(facade.startScan(TestSupport::WorkflowFixture::request({{0, 100}})));
  ASSERT_TRUE(volpi.lifetimeHold.waitForHeld());
  ASSERT_TRUE(alert(instrument));
  ASSERT_TRUE(instrument.reachReady());

  const std::size_t nextActionsFrom = volpi.tileActions().size();
  volpi.startScanHold.engage();
  ASSERT_TRUE(facade.startScan(TestSupport::WorkflowFixture::request({{0, 100}})));
  ASSERT_TRUE(volpi.startScanHold.waitForHeld());
  volpi.lifetimeHold.release();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return log.contains(L"Update lifetime values: COM Error"); }));
  volpi.startScanHold.release();
  ASSERT_TRUE(instrument.waitFor(State::Ready)) << LibUtils::toString(facade.error().value_or(L""));
  EXPECT_TRUE(facade.getImages(L"A1"));
  const auto actions = volpi.tileActions();
  ASSERT_GT(actions.size(), nextActionsFrom);
  for (std::size_t i = nextActionsFrom; i < actions.size(); ++i) EXPECT_FALSE(actions[i].aborted) << "action " << i;
  EXPECT_EQ(volpi.calls.count("abort hit"), 0u);
}

}  // namespace reports

}  // namespace
}  // namespace Ondara::LibKelvoController
