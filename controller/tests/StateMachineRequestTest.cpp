// The request operations, the queries and the layout of the state machine.
#include "LogCapture.h"
#include "StateMachineBench.h"
#include "StateMachineFrontEnd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace Ondara::LibKelvoController {
namespace {

using State = InstrumentState;
using TestSupport::StateMachineBench;

const std::wstring refused = L"not in the required state";

TEST(StateMachineRequestTest, NewMachineIsOfflineAndKnowsNothingYet) {
  StateMachineBench bench;
  auto& machine = bench.machine();
  EXPECT_EQ(machine.getState(), State::Offline);
  EXPECT_EQ(machine.getSerialNumber().error(), L"Instrument not initialized.");
  EXPECT_EQ(machine.getBarcodes(), (std::array<std::wstring, 4>{}));
  EXPECT_FALSE(machine.error().has_value());
  EXPECT_EQ(*machine.getLeds(), (std::set<std::uint8_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(bench.mcu2.setLedCalls().empty());
}

TEST(StateMachineRequestTest, RequestOutsideItsStatesIsRefusedAfterItsLogLine) {
  struct Case {
    State state;
    std::function<tl::expected<void, std::wstring>(StateMachine&)> request;
    const wchar_t* logLine;
  };
  const Case cases[] = {
      {State::Initializing, [](StateMachine& m) { return m.startInitialization(); },
       L"StateMachine::startInitialization()"},
      {State::TrayOpen, [](StateMachine& m) { return m.startInitialization(); },
       L"StateMachine::startInitialization()"},
      {State::Scanning, [](StateMachine& m) { return m.startInitialization(); },
       L"StateMachine::startInitialization()"},
      {State::Offline, [](StateMachine& m) { return m.startScan(StateMachineBench::scanRequest()); },
       L"StateMachine::startScan()"},
      {State::WaitingDropletMotion, [](StateMachine& m) { return m.startScan(StateMachineBench::scanRequest()); },
       L"StateMachine::startScan()"},
      {State::Offline, [](StateMachine& m) { return m.openTray(); }, L"StateMachine::openTray()"},
      {State::TrayOpen, [](StateMachine& m) { return m.openTray(); }, L"StateMachine::openTray()"},
      {State::Ready, [](StateMachine& m) { return m.closeTray(); }, L"StateMachine::closeTray()"},
      {State::MeasuringTilt, [](StateMachine& m) { return m.measureTilt(2); }, L"StateMachine::measureTilt()"},
      {State::Offline, [](StateMachine& m) { return m.measureTilt(1); }, L"StateMachine::measureTilt()"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(static_cast<int>(testCase.state));
    StateMachineBench bench;
    ASSERT_TRUE(bench.reach(testCase.state));
    TestSupport::LogCapture log;
    const auto result = testCase.request(bench.machine());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), refused);
    EXPECT_TRUE(log.contains(testCase.logLine));
    EXPECT_EQ(bench.machine().getState(), testCase.state);
  }
}

TEST(StateMachineRequestTest, SerialNumberIsKnownFromTheFirstSuccessfulInitialisationOn) {
  StateMachineBench bench;
  bench.initialization->setSerialNumber(L"SN-42");
  ASSERT_TRUE(bench.reach(State::Initializing));
  EXPECT_EQ(bench.machine().getSerialNumber().error(), L"Unable to retrieve serial number");
  bench.initialization->runHold.release();
  ASSERT_TRUE(bench.waitForState(State::Ready));
  EXPECT_EQ(*bench.machine().getSerialNumber(), L"SN-42");
  ASSERT_TRUE(bench.workflow.emitError(L"gone"));
  ASSERT_TRUE(bench.waitForState(State::Offline));
  EXPECT_EQ(*bench.machine().getSerialNumber(), L"SN-42");
}

// An eject (or any event) that moves the machine on between a request's check and its event's
// turn: the request is told it was refused, never success for a scan that will not run.
TEST(StateMachineRequestTest, RequestDroppedAfterTheStateChangedReportsNotInRequiredState) {
  StateMachineBench bench;
  ASSERT_TRUE(bench.reachReady());
  bench.mcu2.ledHold.engage();
  std::thread failing([&] { (void)bench.workflow.emitError(L"alert"); });
  // The Error's transition is now held in its LED command, the public state still Ready.
  ASSERT_TRUE(bench.mcu2.ledHold.waitForHeld());
  ASSERT_EQ(bench.machine().getState(), State::Ready);
  TestSupport::LogCapture log;
  std::thread releaser([&] {
    // Released once the request has logged its line: it then finds Ready and posts its event
    // behind the held Error.
    (void)log.waitFor(L"StateMachine::startScan()", std::chrono::seconds(10));
    bench.mcu2.ledHold.release();
  });
  const auto result = bench.machine().startScan(StateMachineBench::scanRequest());
  failing.join();
  releaser.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), refused);
  EXPECT_EQ(bench.machine().getState(), State::Offline);
  EXPECT_TRUE(bench.workflow.startedScans().empty());
}

// error() hands out a copy taken under the lock: readers on other threads never see a text that
// an Error on another thread is replacing (ThreadSanitizer checks the rest).
TEST(StateMachineRequestTest, ErrorIsACopyThatAnotherThreadsErrorCannotChange) {
  StateMachineBench bench;
  std::atomic<bool> done{false};
  std::thread errors([&] {
    for (int i = 0; i < 41; ++i) (void)bench.workflow.emitError(i % 2 ? L"first error text" : L"second error text");
    done = true;
  });
  while (!done) {
    const auto text = bench.machine().error();
    if (text) {
      EXPECT_TRUE(*text == L"first error text" || *text == L"second error text");
    }
  }
  errors.join();
  EXPECT_EQ(*bench.machine().error(), L"second error text");
}

TEST(StateMachineRequestTest, LayoutWaitHoldsUntilTheNextInitialisationAndStaysWhenTheWorkflowRefuses) {
  StateMachineBench bench;
  bench.workflow.script.setLayout.push(tl::make_unexpected(std::wstring(L"layout refused")));
  RackLayout layout;
  layout.dropletMotionWaitInMinutes = 3;
  EXPECT_EQ(bench.machine().setLayout(layout).error(), L"layout refused");
  // Initialisation replaces it with the configured wait (0): a scan right after a closing goes on.
  ASSERT_TRUE(bench.reachTrayOpen());
  ASSERT_TRUE(bench.machine().closeTray());
  ASSERT_TRUE(bench.waitForState(State::Ready));
  ASSERT_TRUE(bench.machine().startScan(StateMachineBench::scanRequest()));
  EXPECT_TRUE(bench.waitForState(State::Scanning));
}

TEST(StateMachineRequestTest, ScanWhosePlanTheWorkflowRefusesIsRefusedInReady) {
  StateMachineBench bench;
  ASSERT_TRUE(bench.reachReady());
  const std::wstring beyond =
      L"Chamber pictures do not fit in memory: chamber A1, 8138021 tiles of 1 pictures need "
      L"99999999999 bytes, 1000 bytes available";
  bench.workflow.script.checkScanPlan.push(tl::make_unexpected(beyond));
  TestSupport::LogCapture log;
  const auto refusal = bench.machine().startScan(StateMachineBench::scanRequest());
  ASSERT_FALSE(refusal);
  EXPECT_EQ(refusal.error(), beyond);
  EXPECT_TRUE(log.contains(L"StateMachine::startScan()"));
  EXPECT_EQ(bench.machine().getState(), State::Ready);
  EXPECT_FALSE(bench.machine().error().has_value());
  EXPECT_EQ(bench.workflow.calls.count("startScan"), 0U);
  // The refusal changes nothing: the next scan with a plan the workflow accepts goes on.
  ASSERT_TRUE(bench.machine().startScan(StateMachineBench::scanRequest()));
  EXPECT_NE(bench.machine().getState(), State::Ready);
}

}  // namespace
}  // namespace Ondara::LibKelvoController
