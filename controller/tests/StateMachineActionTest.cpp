// What the state machine's actions do: status LEDs and fans per state, the MCU2 signals in each
// state, the initialisation's checks, the droplet-motion wait, the scan's result and the tray.
#include "LogCapture.h"
#include "StateMachineAccess.h"
#include "StateMachineBench.h"

#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>

#include <algorithm>
#include <future>
#include <optional>

namespace Ondara::LibKelvoController {
namespace {

using State = InstrumentState;
using TestSupport::ActionEnding;
using TestSupport::StateMachineBench;
using namespace std::chrono_literals;

const FanSpeeds scanningFans{80, 70};
const FanSpeeds idleFans{20, 10};

std::optional<FanSpeeds> lastFans(const TestSupport::FakeMcu2Control& mcu2) {
  const auto calls = mcu2.setFanSpeedCalls();
  if (calls.size() < 2) return std::nullopt;
  const auto& fan0 = calls[calls.size() - 2];
  const auto& fan1 = calls.back();
  if (fan0.fan != 0 || fan1.fan != 1) return std::nullopt;
  return FanSpeeds{fan0.percent, fan1.percent};
}

TEST(StateMachineActionTest, StatusLedAndFansShowTheState) {
  struct Case {
    State state;
    LedCommand led;
    FanSpeeds fans;
  };
  const Case cases[] = {
      {State::Ready, {1, 0xFF}, idleFans},
      {State::TrayOpening, {2, 0xFF}, scanningFans},
      {State::TrayOpen, {2, 0xBB}, scanningFans},
      {State::TrayClosing, {2, 0xFF}, scanningFans},
      {State::WaitingDropletMotion, {2, 0xC1}, idleFans},
      {State::Scanning, {2, 0xC1}, scanningFans},
      {State::MeasuringTilt, {1, 0xFF}, idleFans},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(static_cast<int>(testCase.state));
    StateMachineBench bench;
    ASSERT_TRUE(bench.reach(testCase.state));
    if (testCase.state == State::Scanning) {
      ASSERT_TRUE(bench.mcu2.calls.waitFor("setFanSpeed", 4));
    }
    const auto leds = bench.mcu2.setLedCalls();
    ASSERT_FALSE(leds.empty());
    EXPECT_EQ(leds.back().led, testCase.led.led);
    EXPECT_EQ(leds.back().value, testCase.led.value);
    const auto fans = lastFans(bench.mcu2);
    ASSERT_TRUE(fans);
    EXPECT_EQ(fans->fan0, testCase.fans.fan0);
    EXPECT_EQ(fans->fan1, testCase.fans.fan1);
  }
}

TEST(StateMachineActionTest, OfflineAfterAnErrorShowsLedZeroAndIdleFans) {
  StateMachineBench bench;
  ASSERT_TRUE(bench.reachReady());
  ASSERT_TRUE(bench.workflow.emitError(L"failure"));
  ASSERT_TRUE(bench.waitForState(State::Offline));
  const auto leds = bench.mcu2.setLedCalls();
  EXPECT_EQ(leds.back().led, 0);
  EXPECT_EQ(leds.back().value, 0xBB);
  EXPECT_EQ(lastFans(bench.mcu2)->fan0, idleFans.fan0);
  EXPECT_EQ(*bench.machine().error(), L"failure");
}

TEST(StateMachineActionTest, GoOfflineKeepsTheLedCommandsFailureInTheErrorText) {
  StateMachineBench bench;
  bench.mcu2.script.setLed.setFallback(tl::make_unexpected(std::wstring(L"MCU2 does not answer")));
  ASSERT_TRUE(bench.workflow.emitError(L"first"));
  EXPECT_EQ(*bench.machine().error(), L"firstMCU2 does not answer");
  EXPECT_EQ(bench.machine().getState(), State::Offline);
}

TEST(StateMachineActionTest, VoltageAlertInEachState) {
  struct Case {
    State state;
    State after;
  };
  const Case cases[] = {
      {State::Offline, State::Offline},
      {State::Initializing, State::Offline},
      {State::Ready, State::Offline},
      {State::TrayOpening, State::Offline},
      {State::TrayOpen, State::TrayOpen},
      {State::TrayClosing, State::Offline},
      {State::WaitingDropletMotion, State::WaitingDropletMotion},
      {State::Scanning, State::Offline},
      {State::MeasuringTilt, State::Offline},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(static_cast<int>(testCase.state));
    StateMachineBench bench;
    ASSERT_TRUE(bench.reach(testCase.state));
    TestSupport::LogCapture log;
    ASSERT_TRUE(bench.mcu2.emitVoltageAlert(VoltageAlert::Plm24VAlert1));
    // The alert's Error may run on a thread that is still processing the step's last event.
    bench.waitForPostedEvents();
    EXPECT_EQ(bench.machine().getState(), testCase.after);
    EXPECT_TRUE(log.contains(L"State Machine : Voltage alert PLM 24V alert 1"));
    EXPECT_TRUE(log.contains(L"State Machine error : PLM 24V alert 1"));
    EXPECT_EQ(log.contains(L"Instrument is going offline: PLM 24V alert 1"), testCase.after == State::Offline);
    EXPECT_EQ(bench.workflow.calls.count("abort"), testCase.state == State::Scanning ? 1u : 0u);
    EXPECT_EQ(log.contains(L"Current action aborted"), testCase.state == State::Scanning);
    EXPECT_EQ(bench.errors().back(), L"PLM 24V alert 1");
  }
}

TEST(StateMachineActionTest, FailedAbortIsLoggedAndTheAlertStillTakesTheInstrumentOffline) {
  StateMachineBench bench;
  ASSERT_TRUE(bench.reachScanning());
  bench.workflow.script.abort.push(tl::make_unexpected(std::wstring(L"Nothing to abort")));
  TestSupport::LogCapture log;
  ASSERT_TRUE(bench.mcu2.emitHousingTemperatureAlert(L"Housing temperature is out of range : 90.000000!"));
  EXPECT_TRUE(log.contains(L"State Machine : Housing temperature alert Housing temperature is out of range"));
  EXPECT_TRUE(log.contains(L"Action abortion: Nothing to abort"));
  EXPECT_TRUE(bench.waitForState(State::Offline));
}

TEST(StateMachineActionTest, EjectButtonOpensOrClosesTheTrayOnlyWhereItMay) {
  struct Case {
    State state;
    State after;
  };
  const Case cases[] = {
      {State::Offline, State::Offline},
      {State::Initializing, State::Initializing},
      {State::Ready, State::TrayOpen},
      {State::TrayOpen, State::Ready},
      {State::WaitingDropletMotion, State::TrayOpen},
      {State::Scanning, State::Scanning},
      {State::MeasuringTilt, State::MeasuringTilt},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(static_cast<int>(testCase.state));
    StateMachineBench bench;
    ASSERT_TRUE(bench.reach(testCase.state));
    TestSupport::LogCapture log;
    ASSERT_TRUE(bench.mcu2.emitEjectPressed());
    EXPECT_TRUE(bench.waitForState(testCase.after));
    EXPECT_TRUE(log.contains(L"State Machine : eject button pressed"));
  }
}

TEST(StateMachineActionTest, MonitorErrorIsOnlyLogged) {
  StateMachineBench bench;
  ASSERT_TRUE(bench.reachReady());
  TestSupport::LogCapture log;
  ASSERT_TRUE(bench.mcu2.emitMonitorError(L"poll failed"));
  EXPECT_TRUE(log.contains(L"MCU2 input routine error: poll failed"));
  EXPECT_EQ(bench.machine().getState(), State::Ready);
  EXPECT_TRUE(bench.errors().empty());
}

TEST(StateMachineActionTest, VoltageAlertTexts) {
  EXPECT_EQ(Impl::StateMachineFrontEnd::voltageAlertText(VoltageAlert::Plm24VAlert1), L"PLM 24V alert 1");
  EXPECT_EQ(Impl::StateMachineFrontEnd::voltageAlertText(VoltageAlert::Plm24VAlert2), L"PLM 24V alert 2");
  EXPECT_EQ(Impl::StateMachineFrontEnd::voltageAlertText(VoltageAlert::Plm5VAlert), L"PLM 5V alert");
  EXPECT_EQ(Impl::StateMachineFrontEnd::voltageAlertText(VoltageAlert::Plm3V3Alert), L"PLM 3.3V alert");
  EXPECT_EQ(Impl::StateMachineFrontEnd::voltageAlertText(static_cast<VoltageAlert>(7)), L"7");
}

TEST(StateMachineActionTest, InitialisationChecksTheLightEngine) {
  struct Case {
    float temperature;
    float blueLux;
    std::optional<std::wstring> error;
    bool brightnessWarning;
  };
  const Case cases[] = {
      {45.0F, 50.0F, std::nullopt, false},
      {45.5F, 50.0F, L"Critical heatfoil temperature, expected less than 45.000000 got 45.500000", false},
      {30.0F, 5.0F, std::nullopt, true},
  };
  for (const auto& testCase : cases) {
    StateMachineBench bench;
    LedMeasurements measurements;
    for (float& lux : measurements.lux) lux = 50.0F;
    measurements.lux[2] = testCase.blueLux;
    measurements.temperatureC = testCase.temperature;
    bench.scanDevice.script.measureLeds.push(measurements);
    TestSupport::LogCapture log;
    ASSERT_TRUE(bench.machine().startInitialization());
    ASSERT_TRUE(bench.waitForState(testCase.error ? State::Offline : State::Ready));
    if (testCase.error) {
      EXPECT_EQ(*bench.machine().error(), *testCase.error);
    }
    EXPECT_EQ(log.contains(L"LED 3 brightness (5.000000 Lux) is out of range (10.000000 to 100.000000 Lux)"),
              testCase.brightnessWarning);
  }
}

TEST(StateMachineActionTest, InitialisationStopsAtTheFirstFailingStep) {
  StateMachineBench bench;
  bench.workflow.script.waitForHeatfoilTemperature.push(
      tl::make_unexpected(std::wstring(L"Heatsink temperature is not stabilized at 40 degrees")));
  ASSERT_TRUE(bench.machine().startInitialization());
  ASSERT_TRUE(bench.waitForState(State::Offline));
  EXPECT_EQ(*bench.machine().error(), L"Heatsink temperature is not stabilized at 40 degrees");
  EXPECT_EQ(bench.scanDevice.calls.count("measureLeds"), 0u);
  EXPECT_EQ(bench.workflow.calls.count("setTileMotionCorrection"), 1u);
}

// An alert during initialisation stops its thread; while the thread is still in the boards' reset,
// which nothing aborts, a second initialisation is refused, and the old one never completes.
TEST(StateMachineActionTest, InitialisationAbandonedByAnAlertNeitherOverlapsNorCompletesLater) {
  TestSupport::LogCapture log;
  StateMachineBench bench;
  ASSERT_TRUE(bench.reach(State::Initializing));
  ASSERT_TRUE(bench.mcu2.emitVoltageAlert(VoltageAlert::Plm5VAlert));
  ASSERT_EQ(bench.machine().getState(), State::Offline);
  const auto second = bench.machine().startInitialization();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), L"not in the required state");
  bench.initialization->runHold.release();
  // Asked to stop, the old thread ends after its run: it neither measures nor completes, and the
  // instrument stays offline until asked again.
  ASSERT_TRUE(log.waitFor(L"State Machine : initialization stopped", 10s));
  EXPECT_EQ(bench.machine().getState(), State::Offline);
  ASSERT_TRUE(bench.machine().startInitialization());
  ASSERT_TRUE(bench.waitForState(State::Ready));
  EXPECT_EQ(bench.initialization->calls.count("run"), 2u);
  EXPECT_EQ(bench.scanDevice.calls.count("measureLeds"), 1u);
}

// An initialisation fails after an outside error has been posted but before it is processed, so
// the failure is reported; it reaches the machine only once that error has taken it offline and a
// client has started the next initialisation. The earlier initialisation's report must not end the
// next one.
TEST(StateMachineActionTest, FailureOfAnEarlierInitialisationDoesNotEndTheNextOne) {
  TestSupport::LogCapture log;
  StateMachineBench bench;
  auto& machine = Impl::StateMachineAccess::backEnd(bench.machine());
  // The entry into Initializing is kept from finishing, so what is posted meanwhile queues behind it.
  TestSupport::Hold entry;
  entry.engage();
  const boost::signals2::scoped_connection holdEntry = machine.publicStateChanged.connect([&](State state) {
    if (state == State::Initializing) entry.pass();
  });
  bench.initialization->runHold.engage();
  bench.initialization->runScript.push(tl::make_unexpected(std::wstring(L"MCU2 does not answer")));
  auto first = std::async(std::launch::async, [&] { return bench.machine().startInitialization(); });
  ASSERT_TRUE(entry.waitForHeld());
  ASSERT_TRUE(bench.initialization->runHold.waitForHeld());
  machine.post(Impl::Events::Error{L"PLM 5V alert"});
  machine.post(Impl::Events::StartInitializing{});
  bench.initialization->runHold.release();
  ASSERT_TRUE(log.waitFor(L"State Machine error : MCU2 does not answer", 10s));
  entry.release();
  ASSERT_TRUE(first.get());

  ASSERT_TRUE(bench.waitForState(State::Ready));
  EXPECT_EQ(bench.initialization->calls.count("run"), 2u);
  EXPECT_EQ(bench.machine().error().value_or(L""), L"PLM 5V alert");
}

TEST(StateMachineActionTest, SettingsOfTheInitialisationReachTheWorkflow) {
  StateMachineBench bench;
  ScanSettings scan = bench.scanDevice.getSettings();
  scan.tileMotionCorrection = TileMotionCorrectionSettings{};
  bench.scanDevice.setSettings(scan);
  ASSERT_TRUE(bench.reachReady());
  EXPECT_TRUE(bench.workflow.tileMotionCorrection().has_value());
}

TEST(StateMachineActionTest, DropletWaitCountsWholeMinutesSinceTheTrayClosed) {
  StateMachineBench bench;
  ASSERT_TRUE(bench.reachWaitingDropletMotion(5));
  bench.clock.advance(4min + 59s);
  ASSERT_TRUE(bench.clock.waitForWaiters(1));
  EXPECT_EQ(bench.machine().getState(), State::WaitingDropletMotion);
  EXPECT_TRUE(bench.workflow.startedScans().empty());
  bench.clock.advance(1s);
  ASSERT_TRUE(bench.waitForState(State::Scanning));
  ASSERT_TRUE(bench.workflow.calls.waitFor("startScan", 1));
  EXPECT_EQ(bench.workflow.startedScans().front().chamber, L"B3");
}

TEST(StateMachineActionTest, OpeningTheTrayDuringTheDropletWaitAbandonsTheScan) {
  StateMachineBench bench;
  ASSERT_TRUE(bench.reachWaitingDropletMotion(5));
  ASSERT_TRUE(bench.machine().openTray());
  ASSERT_TRUE(bench.waitForState(State::TrayOpen));
  bench.clock.advance(10min);
  EXPECT_EQ(bench.machine().getState(), State::TrayOpen);
  EXPECT_TRUE(bench.workflow.startedScans().empty());
}

// The steady clock counts from boot: a scan shortly after boot, before any tray closing, must not
// wait as if the tray had closed at the clock's zero.
TEST(StateMachineActionTest, FirstScanBeforeAnyTrayClosingDoesNotWaitEvenJustAfterBoot) {
  StateMachineBench bench(IClock::TimePoint{} + 1min);
  ASSERT_TRUE(bench.reachReady());
  RackLayout layout;
  layout.dropletMotionWaitInMinutes = 5;
  ASSERT_TRUE(bench.machine().setLayout(layout));
  ASSERT_TRUE(bench.machine().startScan(StateMachineBench::scanRequest()));
  EXPECT_TRUE(bench.waitForState(State::Scanning));
}

TEST(StateMachineActionTest, ScanWithoutExposuresFailsWhenItStarts) {
  StateMachineBench bench;
  ASSERT_TRUE(bench.reachReady());
  auto request = StateMachineBench::scanRequest();
  request.exposures.clear();
  ASSERT_TRUE(bench.machine().startScan(request));
  ASSERT_TRUE(bench.waitForState(State::Offline));
  EXPECT_EQ(*bench.machine().error(), L"Unable to scan without exposure time");
}

TEST(StateMachineActionTest, HatchOpenedDuringTheScanDiscardsItsImages) {
  StateMachineBench bench;
  ASSERT_TRUE(bench.reachScanning());
  ASSERT_TRUE(bench.mcu2.emitHatchOpened());
  ASSERT_TRUE(bench.workflow.emitScanFinished(std::make_shared<const ChannelImages>()));
  ASSERT_TRUE(bench.waitForState(State::Ready));
  const auto delivered = bench.delivered();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].result.error(), L"Hatch has been opened during scan. Images have been discarded");
}

TEST(StateMachineActionTest, HatchOpenedBeforeTheScanStartsHasNoEffect) {
  StateMachineBench bench;
  ASSERT_TRUE(bench.reachWaitingDropletMotion(5));
  ASSERT_TRUE(bench.mcu2.emitHatchOpened());
  bench.clock.advance(5min);
  ASSERT_TRUE(bench.workflow.calls.waitFor("startScan", 1));
  ASSERT_TRUE(bench.workflow.emitScanFinished(std::make_shared<const ChannelImages>()));
  ASSERT_TRUE(bench.waitForState(State::Ready));
  EXPECT_TRUE(bench.delivered().at(0).result.has_value());
}

// The result is handed on before the machine returns to Ready: a client that sees Ready finds
// it stored, and no new scan can be accepted before it is.
TEST(StateMachineActionTest, ScanResultIsDeliveredBeforeTheMachineIsReady) {
  StateMachineBench bench;
  ASSERT_TRUE(bench.reachScanning());
  std::optional<State> stateWhenDelivered;
  (void)bench.machine().connectScanFinished(
      [&](const std::wstring&, ScanResult) { stateWhenDelivered = bench.machine().getState(); });
  ASSERT_TRUE(bench.workflow.emitScanFinished(std::make_shared<const ChannelImages>()));
  ASSERT_TRUE(bench.waitForState(State::Ready));
  EXPECT_EQ(stateWhenDelivered, State::Scanning);
  const auto leds = bench.mcu2.setLedCalls();
  EXPECT_EQ(leds.back().led, 1);
}

// An error reported during the droplet-motion wait changes no state, and the scan still runs:
// its result comes with the chamber it belongs to, so it can be kept for that chamber.
TEST(StateMachineActionTest, ErrorDuringTheDropletWaitKeepsTheScanResultForItsChamber) {
  StateMachineBench bench;
  ASSERT_TRUE(bench.reachWaitingDropletMotion(5));
  ASSERT_TRUE(bench.mcu2.emitVoltageAlert(VoltageAlert::Plm24VAlert2));
  bench.waitForPostedEvents();
  EXPECT_EQ(bench.machine().getState(), State::WaitingDropletMotion);
  bench.clock.advance(5min);
  ASSERT_TRUE(bench.workflow.calls.waitFor("startScan", 1));
  auto images = std::make_shared<ChannelImages>();
  ASSERT_TRUE(bench.workflow.emitScanFinished(std::shared_ptr<const ChannelImages>(images)));
  ASSERT_TRUE(bench.waitForState(State::Ready));
  const auto delivered = bench.delivered();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].chamber, L"B3");
  EXPECT_EQ(delivered[0].result.value(), images);
}

TEST(StateMachineActionTest, TiltReadingIsSignalledBeforeReadyWithItsCaller) {
  StateMachineBench bench;
  ASSERT_TRUE(bench.reachReady());
  ASSERT_TRUE(bench.machine().measureTilt(7));
  ASSERT_TRUE(bench.scanDevice.calls.waitFor("measureInclination", 1));
  ASSERT_TRUE(bench.waitForState(State::Ready));
  const auto tilts = bench.tilts();
  ASSERT_EQ(tilts.size(), 1u);
  EXPECT_EQ(tilts[0].caller, 7u);
  EXPECT_EQ(tilts[0].reading.roll, 0.01);
  EXPECT_EQ(tilts[0].reading.pitch, -0.02);
}

// A move that ends before moveTo returns still opens the tray: the handler is attached first.
TEST(StateMachineActionTest, TrayOpensWhenTheMoveEndsBeforeMoveToReturns) {
  StateMachineBench bench;
  ASSERT_TRUE(bench.reachReady());
  bench.scanDevice.script.moveEnding.setFallback(ActionEnding::succeeds(ActionEnding::Timing::callerThread));
  ASSERT_TRUE(bench.machine().openTray());
  EXPECT_TRUE(bench.waitForState(State::TrayOpen));
}

TEST(StateMachineActionTest, RefusedTrayMoveLeavesNoHandlerBehind) {
  StateMachineBench bench;
  ASSERT_TRUE(bench.reachReady());
  bench.scanDevice.script.moveTo.push(
      tl::make_unexpected(std::wstring(L"focus 3000 is beyond maximum authorized focus 2000")));
  ASSERT_TRUE(bench.machine().openTray());
  ASSERT_TRUE(bench.waitForState(State::Offline));
  ASSERT_TRUE(bench.reachReady());
  bench.scanDevice.script.moveEnding.setFallback(ActionEnding::never());
  ASSERT_TRUE(bench.machine().openTray());
  ASSERT_TRUE(bench.scanDevice.calls.waitFor("moveTo", 2));
  // Only the move of this opening can open the tray, and once.
  ASSERT_TRUE(bench.scanDevice.emitMoveFinished());
  EXPECT_TRUE(bench.waitForState(State::TrayOpen));
}

// A tray opening abandoned by an error: its move's end must not open the tray for a later opening.
TEST(StateMachineActionTest, MoveOfAnAbandonedOpeningDoesNotOpenALaterOne) {
  StateMachineBench bench;
  ASSERT_TRUE(bench.reachTrayOpening());
  ASSERT_TRUE(bench.workflow.emitError(L"Move to failed"));
  ASSERT_TRUE(bench.waitForState(State::Offline));
  ASSERT_TRUE(bench.reachReady());
  ASSERT_TRUE(bench.machine().openTray());
  ASSERT_TRUE(bench.scanDevice.calls.waitFor("moveTo", 2));
  auto& machine = Impl::StateMachineAccess::backEnd(bench.machine());
  EXPECT_EQ(machine.postAndWait(Impl::Events::TrayOpened{machine.currentGeneration(Impl::ActionKind::openTray) - 1}),
            Impl::EventQueue::Outcome::dropped);
  EXPECT_EQ(bench.machine().getState(), State::TrayOpening);
}

TEST(StateMachineActionTest, TrayClosingStoresTheBarcodesOrFourEmptyTexts) {
  for (const bool readerFails : {false, true}) {
    StateMachineBench bench;
    bench.barcodeScanning.setReport(std::nullopt);
    ASSERT_TRUE(bench.reachTrayClosing());
    if (readerFails) {
      ASSERT_TRUE(bench.barcodeScanning.emitError(L"Move to failed"));
    } else {
      ASSERT_TRUE(bench.barcodeScanning.emitBarcodes({L"H1", L"C1", L"", L"C3"}));
    }
    ASSERT_TRUE(bench.waitForState(State::Ready));
    EXPECT_EQ(bench.machine().getBarcodes(),
              readerFails ? (std::array<std::wstring, 4>{}) : (std::array<std::wstring, 4>{L"H1", L"C1", L"", L"C3"}));
  }
}

TEST(StateMachineActionTest, FailedFanCommandAfterClosingKeepsTheEarlierClosingTime) {
  StateMachineBench bench;
  // First closing at the start time, with a wait of 5 minutes.
  ASSERT_TRUE(bench.reachWaitingDropletMotion(5));
  ASSERT_TRUE(bench.machine().openTray());
  ASSERT_TRUE(bench.waitForState(State::TrayOpen));
  bench.clock.advance(4min);
  bench.mcu2.script.setFanSpeed.push(tl::make_unexpected(std::wstring(L"fan refused")));
  ASSERT_TRUE(bench.machine().closeTray());
  ASSERT_TRUE(bench.waitForState(State::Offline));
  ASSERT_TRUE(bench.reachReady());
  bench.clock.advance(1min);
  // Five minutes since the first closing, one since the failed one: no wait.
  ASSERT_TRUE(bench.machine().startScan(StateMachineBench::scanRequest()));
  EXPECT_TRUE(bench.waitForState(State::Scanning));
}

TEST(StateMachineActionTest, AlertStaysTheReasonWhenTheScanItAbortedReportsItsAbort) {
  StateMachineBench bench;
  ASSERT_TRUE(bench.reachScanning());
  ASSERT_TRUE(bench.mcu2.emitVoltageAlert(VoltageAlert::Plm24VAlert1));
  ASSERT_TRUE(bench.waitForState(State::Offline));
  EXPECT_EQ(bench.workflow.calls.count("abort"), 1u);
  // The aborted tile's failure comes afterwards, on the scan device's thread.
  ASSERT_TRUE(bench.workflow.emitError(L"Aborted by us", bench.workflow.lastAnnouncedScan()));
  EXPECT_EQ(bench.machine().error().value_or(L""), L"PLM 24V alert 1");
  // A failure of the next scan is news again.
  ASSERT_TRUE(bench.reachReady());
  ASSERT_TRUE(bench.machine().startScan(StateMachineBench::scanRequest()));
  ASSERT_TRUE(bench.workflow.calls.waitFor("startScan", 2));
  ASSERT_TRUE(bench.workflow.emitError(L"Tile failed", bench.workflow.lastAnnouncedScan()));
  ASSERT_TRUE(bench.waitForState(State::Offline));
  EXPECT_EQ(bench.machine().error().value_or(L""), L"Tile failed");
}

// An alert that aborted a scan drops that scan's own report (the echo of the abort) and nothing
// else: a failure of a later action after the next initialisation takes the instrument offline.
TEST(StateMachineActionTest, OnlyTheOwnReportOfAScanAbortedByAnAlertIsDropped) {
  struct Case {
    const char* name;
    State failingIn;
    const wchar_t* failure;
  };
  const Case cases[] = {
      {"tray move fails while opening", State::TrayOpening, L"Move failed"},
      {"keep-alive error in Ready", State::Ready, L"MCU1 is in error state"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    StateMachineBench bench;
    ASSERT_TRUE(bench.reachScanning());
    ASSERT_TRUE(bench.mcu2.emitVoltageAlert(VoltageAlert::Plm24VAlert1));
    ASSERT_TRUE(bench.waitForState(State::Offline));
    // The aborted scan may report its end twice (its start's failure, then the scan device's):
    // neither replaces the alert.
    const auto aborted = bench.workflow.lastAnnouncedScan();
    ASSERT_TRUE(bench.workflow.emitError(L"Aborted by us", aborted));
    ASSERT_TRUE(bench.workflow.emitError(L"Unable to initialize dark field corrector", aborted));
    EXPECT_EQ(bench.machine().getState(), State::Offline);
    EXPECT_EQ(bench.machine().error().value_or(L""), L"PLM 24V alert 1");
    EXPECT_EQ(bench.errors().size(), 1u);

    ASSERT_TRUE(bench.reachReady());
    if (testCase.failingIn == State::TrayOpening) {
      bench.scanDevice.script.moveEnding.setFallback(ActionEnding::never());
      ASSERT_TRUE(bench.machine().openTray());
      ASSERT_TRUE(bench.waitForState(State::TrayOpening));
      ASSERT_TRUE(bench.scanDevice.calls.waitFor("moveTo", 1));
    }
    // A scan-device failure reaches the machine through the workflow, as the aborted scan's did.
    ASSERT_TRUE(bench.workflow.emitError(testCase.failure));
    EXPECT_TRUE(bench.waitForState(State::Offline));
    EXPECT_EQ(bench.machine().error().value_or(L""), testCase.failure);
  }
}

// An error that abandons an initialisation ends its heat-foil wait, so the new initialisation that
// a client asks for at once is accepted and runs to Ready.
TEST(StateMachineActionTest, InitialisationAbandonedInTheHeatfoilWaitLetsANewOneStartPromptly) {
  TestSupport::LogCapture log;
  StateMachineBench bench;
  bench.workflow.heatfoilHold.engage();
  ASSERT_TRUE(bench.machine().startInitialization());
  ASSERT_TRUE(bench.workflow.heatfoilHold.waitForHeld());
  ASSERT_TRUE(bench.mcu2.emitVoltageAlert(VoltageAlert::Plm5VAlert));
  ASSERT_EQ(bench.machine().getState(), State::Offline);
  // The error's stop ended the wait (which the hold would otherwise keep for its ten seconds), and
  // the abandoned thread has stopped: a new initialisation asked for now is accepted. No abort was
  // needed: the wait listens to the initialisation's own stop.
  EXPECT_EQ(bench.workflow.calls.count("abort"), 0u);
  ASSERT_TRUE(log.waitFor(L"State Machine : initialization stopped", 10s));
  bench.workflow.heatfoilHold.release();
  ASSERT_TRUE(bench.machine().startInitialization());
  ASSERT_TRUE(bench.waitForState(State::Ready));
  EXPECT_EQ(bench.initialization->calls.count("run"), 2u);
  // The abandoned initialisation measured nothing after its wait.
  EXPECT_EQ(bench.scanDevice.calls.count("measureLeds"), 1u);
}

}  // namespace
}  // namespace Ondara::LibKelvoController
