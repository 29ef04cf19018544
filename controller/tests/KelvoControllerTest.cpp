// The controller facade over a state machine of fakes: the result store, the scan request's
// checks, the tilt wait and the shutdown.
#include "LogCapture.h"
#include "LogLineHook.h"
#include "StateMachineBench.h"

#include "controller/KelvoController.h"
#include "controller/StateMachine.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <thread>

namespace Ondara::LibKelvoController {
namespace {

using State = InstrumentState;
using TestSupport::StateMachineBench;
using namespace std::chrono_literals;

const std::wstring refused = L"not in the required state";

ScanResult imagesResult() { return ScanResult(std::make_shared<const ChannelImages>()); }

class KelvoControllerTest : public ::testing::Test {
 protected:
  explicit KelvoControllerTest(KelvoControllerSettings settings = {})
      : facade(std::make_unique<KelvoController>(bench.handOver(), bench.clock, settings)) {}
  ~KelvoControllerTest() override {
    bench.releaseHolds();
    facade.reset();
    bench.forgetMachine();
  }

  /// A scan through the facade, held in Scanning until the test delivers its result.
  void startHeldScan(const std::wstring& chamber) {
    const std::size_t before = bench.workflow.startedScans().size();
    ASSERT_TRUE(facade->startScan(StateMachineBench::scanRequest(chamber)));
    ASSERT_TRUE(bench.waitForState(State::Scanning));
    ASSERT_TRUE(bench.workflow.calls.waitFor("startScan", before + 1));
  }
  void deliver(ScanResult result) {
    ASSERT_TRUE(bench.workflow.emitScanFinished(std::move(result)));
    ASSERT_TRUE(bench.waitForState(State::Ready));
  }
  std::wstring imagesError(const std::wstring& chamber) {
    const auto images = facade->getImages(chamber);
    return images ? L"<stored>" : images.error();
  }

  StateMachineBench bench;
  std::unique_ptr<KelvoController> facade;
};

TEST_F(KelvoControllerTest, ScanResultIsKeptUntilTheChambersNextScanOrAnError) {
  ASSERT_TRUE(bench.reachReady());
  EXPECT_EQ(imagesError(L"B3"), L"Unable to find images for chamber B3");
  startHeldScan(L"B3");
  EXPECT_EQ(imagesError(L"B3"), L"B3 not scanned yet");
  const ScanResult first = imagesResult();
  deliver(first);
  // Fetched any number of times, sharing the images.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(facade->getImages(L"B3")->value(), first.value());

  startHeldScan(L"B3");
  EXPECT_EQ(imagesError(L"B3"), L"B3 not scanned yet");
  deliver(tl::make_unexpected(std::wstring(L"Hatch has been opened during scan. Images have been discarded")));
  EXPECT_EQ(facade->getImages(L"B3")->error(), L"Hatch has been opened during scan. Images have been discarded");

  // An alert while the instrument is idle still forgets every result.
  ASSERT_TRUE(bench.mcu2.emitVoltageAlert(VoltageAlert::Plm24VAlert1));
  ASSERT_TRUE(bench.waitForState(State::Offline));
  EXPECT_EQ(imagesError(L"B3"), L"Unable to find images for chamber B3");
}

TEST_F(KelvoControllerTest, RefusedScanRequestDoesNotReceiveAnotherChambersImages) {
  ASSERT_TRUE(bench.reachReady());
  startHeldScan(L"B2");
  const ScanResult b2First = imagesResult();
  deliver(b2First);
  startHeldScan(L"A1");
  const ScanResult a1 = imagesResult();
  deliver(a1);

  startHeldScan(L"B3");
  // Refused while B3 is being scanned: neither a chamber never scanned nor one holding a result
  // is changed by the refusal.
  for (const wchar_t* chamber : {L"A2", L"A1"}) {
    const auto result = facade->startScan(StateMachineBench::scanRequest(chamber));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), refused);
  }
  const ScanResult b3 = imagesResult();
  deliver(b3);

  EXPECT_EQ(imagesError(L"A2"), L"Unable to find images for chamber A2");
  EXPECT_EQ(facade->getImages(L"A1")->value(), a1.value());
  EXPECT_EQ(facade->getImages(L"B3")->value(), b3.value());
  EXPECT_EQ(facade->getImages(L"B2")->value(), b2First.value());
}

TEST_F(KelvoControllerTest, ScanWhosePlanIsRefusedKeepsTheStateAndTheStoredResults) {
  ASSERT_TRUE(bench.reachReady());
  startHeldScan(L"A1");
  const ScanResult a1 = imagesResult();
  deliver(a1);
  const std::wstring memory =
      L"Chamber pictures do not fit in memory: chamber A1, 8138021 tiles of 1 pictures need "
      L"99999999999 bytes, 1000 bytes available";
  bench.workflow.script.checkScanPlan.push(tl::make_unexpected(memory));
  const auto refusal = facade->startScan(StateMachineBench::scanRequest(L"A1"));
  ASSERT_FALSE(refusal);
  EXPECT_EQ(refusal.error(), memory);
  EXPECT_EQ(bench.machine().getState(), State::Ready);
  EXPECT_EQ(facade->getImages(L"A1")->value(), a1.value());
}

// The error cleared the store and ended the scan: images that still come for it are not served.
TEST_F(KelvoControllerTest, ResultOfAScanThatAnErrorEndedIsNotStored) {
  ASSERT_TRUE(bench.reachReady());
  startHeldScan(L"C4");
  ASSERT_TRUE(bench.workflow.emitError(L"Tile failed"));
  ASSERT_TRUE(bench.waitForState(State::Offline));
  EXPECT_EQ(imagesError(L"C4"), L"Unable to find images for chamber C4");
  ASSERT_TRUE(bench.workflow.emitScanFinished(imagesResult()));
  EXPECT_EQ(imagesError(L"C4"), L"Unable to find images for chamber C4");
  EXPECT_TRUE(bench.delivered().empty());
}

TEST_F(KelvoControllerTest, BadScanRequestIsRefusedBeforeAnythingIsMarkedOrPosted) {
  ASSERT_TRUE(bench.reachReady());
  struct Case {
    std::wstring chamber;
    std::uint64_t channel;
    const wchar_t* error;
  };
  const Case cases[] = {
      {L"B3", 6, L"Invalid channel scan requested"},
      {L"..", 0, L"Can not convert chamber position from ID : ..: invalid stoul argument"},
      {L"/1", 0, L"Can not convert chamber position from ID : /1: Unknown exception"},
      {L"../A1", 0,
       L"Can not convert chamber position from ID : ../A1: a chamber ID is one row letter and one column digit"},
      {L"", 0, L"Can not convert chamber position from ID : : a chamber ID is one row letter and one column digit"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.chamber);
    StartScanParameters request = StateMachineBench::scanRequest(testCase.chamber);
    request.exposures[ChannelIndex{testCase.channel}] = 50;
    TestSupport::LogCapture log;
    const auto result = facade->startScan(request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), testCase.error);
    EXPECT_FALSE(log.contains(L"StateMachine::startScan()"));
    EXPECT_EQ(imagesError(testCase.chamber), L"Unable to find images for chamber " + testCase.chamber);
  }
  EXPECT_TRUE(bench.workflow.startedScans().empty());
  EXPECT_EQ(facade->getState(), State::Ready);
  // A request without exposures passes the channel check.
  StartScanParameters empty = StateMachineBench::scanRequest(L"A1");
  empty.exposures.clear();
  EXPECT_TRUE(facade->startScan(empty));
}

TEST_F(KelvoControllerTest, PassesRequestsAndQueriesOn) {
  TestSupport::LogCapture log;
  EXPECT_EQ(facade->getChipIds(), (std::array<std::wstring, 4>{}));
  EXPECT_EQ(facade->openTray().error(), refused);
  ASSERT_TRUE(facade->startInitialization());
  EXPECT_TRUE(log.contains(L"KelvoController: Start initialization"));
  ASSERT_TRUE(bench.waitForState(State::Ready));
  EXPECT_EQ(*facade->getState(), State::Ready);
  const auto leds = facade->getLeds();
  ASSERT_TRUE(leds);
  ASSERT_EQ(leds->size(), 6u);
  EXPECT_EQ(leds->front().name, L"Blue");
  EXPECT_EQ(leds->back().name, L"Infra-Red");
  ASSERT_TRUE(facade->openTray());
  ASSERT_TRUE(bench.waitForState(State::TrayOpen));
  ASSERT_TRUE(facade->closeTray());
  ASSERT_TRUE(bench.waitForState(State::Ready));
  EXPECT_EQ(facade->getChipIds(), (std::array<std::wstring, 4>{L"H", L"C1", L"C2", L"C3"}));
  EXPECT_FALSE(facade->error().has_value());
}

TEST_F(KelvoControllerTest, MeasureTiltWaitsForItsReading) {
  EXPECT_EQ(facade->measureTilt().error(), refused);
  ASSERT_TRUE(bench.reachReady());
  const auto reading = facade->measureTilt();
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->roll, 0.01);
  EXPECT_EQ(reading->pitch, -0.02);
}

class KelvoControllerTiltTimeoutTest : public KelvoControllerTest {
 protected:
  KelvoControllerTiltTimeoutTest() : KelvoControllerTest(KelvoControllerSettings{1000ms}) {}
};

TEST_F(KelvoControllerTiltTimeoutTest, ReadingThatCameTooLateIsNotTheNextCallsReading) {
  ASSERT_TRUE(bench.reachReady());
  bench.scanDevice.script.measureInclination.push(InclinometerData{0.5, 0.5});
  bench.scanDevice.inclinationHold.engage();
  // The wait goes through the machine's clock: a timeout's worth of time later, the caller gives up.
  const auto deadline = bench.clock.now() + 1000ms;
  auto timedOut = std::async(std::launch::async, [this] { return facade->measureTilt(); });
  ASSERT_TRUE(bench.clock.waitForDeadline(deadline));
  bench.clock.advance(999ms);
  ASSERT_TRUE(bench.clock.waitForDeadline(deadline));
  EXPECT_EQ(timedOut.wait_for(0s), std::future_status::timeout);
  bench.clock.advance(1ms);
  EXPECT_EQ(timedOut.get().error(), L"Timeout");
  // The late reading arrives after its caller gave up.
  bench.scanDevice.inclinationHold.release();
  ASSERT_TRUE(bench.waitForState(State::Ready));
  ASSERT_EQ(bench.tilts().size(), 1u);

  bench.scanDevice.script.measureInclination.push(InclinometerData{0.25, -0.25});
  const auto reading = facade->measureTilt();
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->roll, 0.25);
  EXPECT_EQ(reading->pitch, -0.25);
}

// The first caller gave up while its measurement still runs; the next caller asks meanwhile, and
// the late reading lands inside that call, before the state machine tests its state: the machine
// is back in Ready, takes the request and measures again. The caller gets the reading of that
// measurement, not the one it found on its way in.
TEST_F(KelvoControllerTiltTimeoutTest, ReadingThatLandsWhileTheNextCallAsksIsNotThatCallsReading) {
  ASSERT_TRUE(bench.reachReady());
  bench.scanDevice.script.measureInclination.push(InclinometerData{0.5, 0.5});
  bench.scanDevice.inclinationHold.engage();
  const auto deadline = bench.clock.now() + 1000ms;
  auto timedOut = std::async(std::launch::async, [this] { return facade->measureTilt(); });
  ASSERT_TRUE(bench.clock.waitForDeadline(deadline));
  bench.clock.advance(1000ms);
  EXPECT_EQ(timedOut.get().error(), L"Timeout");
  ASSERT_TRUE(bench.scanDevice.inclinationHold.waitForHeld());
  ASSERT_EQ(*facade->getState(), State::MeasuringTilt);

  bench.scanDevice.script.measureInclination.push(InclinometerData{0.25, -0.25});
  bool landed = false;
  const TestSupport::LogLineHook lateReading(L"StateMachine::measureTilt()", [this, &landed] {
    bench.scanDevice.inclinationHold.release();
    landed = bench.waitForState(State::Ready);
  });
  const auto reading = facade->measureTilt();
  ASSERT_TRUE(landed);
  ASSERT_TRUE(reading) << std::string(reading.error().begin(), reading.error().end());
  EXPECT_EQ(bench.scanDevice.calls.count("measureInclination"), 2u);
  EXPECT_EQ(reading->roll, 0.25);
  EXPECT_EQ(reading->pitch, -0.25);
}

// A second caller refused while the first measurement runs leaves the first caller's reading alone,
// even when it comes right after that reading arrived.
TEST_F(KelvoControllerTiltTimeoutTest, RefusedMeasurementLeavesTheRunningCallsReading) {
  ASSERT_TRUE(bench.reachReady());
  bench.scanDevice.script.measureInclination.push(InclinometerData{0.5, -0.5});
  bench.scanDevice.inclinationHold.engage();
  auto first = std::async(std::launch::async, [this] { return facade->measureTilt(); });
  ASSERT_TRUE(bench.scanDevice.inclinationHold.waitForHeld());
  std::optional<tl::expected<InclinometerData, std::wstring>> second;
  // Runs on the measuring thread after the facade took the reading, while the machine still
  // measures: the first caller has not necessarily looked at its reading yet.
  const boost::signals2::scoped_connection secondCaller =
      bench.machine().connectTiltMeasured([&](std::uint64_t, InclinometerData) { second = facade->measureTilt(); });
  bench.scanDevice.inclinationHold.release();
  const auto reading = first.get();
  ASSERT_TRUE(reading) << std::string(reading.error().begin(), reading.error().end());
  EXPECT_EQ(reading->roll, 0.5);
  EXPECT_EQ(reading->pitch, -0.5);
  // The machine is back in Ready once the reading's slots have all run.
  ASSERT_TRUE(bench.waitForState(State::Ready));
  ASSERT_TRUE(second);
  ASSERT_FALSE(*second);
  EXPECT_EQ(second->error(), refused);
}

TEST_F(KelvoControllerTest, ShutDownAbortsTheScanAndRefusesLaterRequests) {
  ASSERT_TRUE(bench.reachReady());
  startHeldScan(L"B3");
  facade->shutDown();
  facade->shutDown();
  EXPECT_EQ(bench.workflow.calls.count("abort"), 1u);
  EXPECT_EQ(*facade->getState(), State::Scanning);
  EXPECT_EQ(facade->startInitialization().error(), refused);
  EXPECT_EQ(facade->openTray().error(), refused);
  // A late delivery reaches nobody.
  EXPECT_TRUE(bench.workflow.emitScanFinished(imagesResult()));
  EXPECT_EQ(imagesError(L"B3"), L"B3 not scanned yet");
}

}  // namespace
}  // namespace Ondara::LibKelvoController
