// Every (state, event) pair against the transition table: the rows move to their target, every
// other pair is dropped without a change, and completions of an older action are dropped.
#include "StateMachineAccess.h"
#include "StateMachineBench.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <utility>

namespace Ondara::LibKelvoController {
namespace {

using Impl::ActionKind;
using Impl::EventQueue;
using State = InstrumentState;
namespace Events = Impl::Events;

// The events the table tests can name; StartScan stands for a scan request, so its printed name is
// StartScanParameters.
enum class EventName {
  StartInitializing,
  InitializationDone,
  OpenTray,
  TrayOpened,
  CloseTray,
  TrayClosed,
  ScanDone,
  MeasureTilt,
  TiltMeasured,
  Error,
  StartScan,
};

// The test loops over this map, so each event is tried once per source state; an event missing
// here would never be tried. The text labels each iteration through SCOPED_TRACE.
const std::map<EventName, const char*> eventNames{
    {EventName::StartInitializing, "StartInitializing"},
    {EventName::InitializationDone, "InitializationDone"},
    {EventName::OpenTray, "OpenTray"},
    {EventName::TrayOpened, "TrayOpened"},
    {EventName::CloseTray, "CloseTray"},
    {EventName::TrayClosed, "TrayClosed"},
    {EventName::ScanDone, "ScanDone"},
    {EventName::MeasureTilt, "MeasureTilt"},
    {EventName::TiltMeasured, "TiltMeasured"},
    {EventName::Error, "Error"},
    {EventName::StartScan, "StartScanParameters"},
};

// The instrument's transition table: (source, event) -> target.
const std::map<std::pair<State, EventName>, State> table{
    {{State::Offline, EventName::StartInitializing}, State::Initializing},
    {{State::Offline, EventName::Error}, State::Offline},
    {{State::Initializing, EventName::InitializationDone}, State::Ready},
    {{State::Initializing, EventName::Error}, State::Offline},
    {{State::Ready, EventName::StartInitializing}, State::Initializing},
    {{State::Ready, EventName::OpenTray}, State::TrayOpening},
    {{State::Ready, EventName::StartScan}, State::WaitingDropletMotion},
    {{State::Ready, EventName::MeasureTilt}, State::MeasuringTilt},
    {{State::Ready, EventName::Error}, State::Offline},
    {{State::WaitingDropletMotion, EventName::StartScan}, State::Scanning},
    {{State::WaitingDropletMotion, EventName::OpenTray}, State::TrayOpening},
    {{State::TrayOpening, EventName::TrayOpened}, State::TrayOpen},
    {{State::TrayOpening, EventName::Error}, State::Offline},
    {{State::TrayOpen, EventName::CloseTray}, State::TrayClosing},
    {{State::TrayClosing, EventName::TrayClosed}, State::Ready},
    {{State::TrayClosing, EventName::Error}, State::Offline},
    {{State::Scanning, EventName::ScanDone}, State::Ready},
    {{State::Scanning, EventName::Error}, State::Offline},
    {{State::MeasuringTilt, EventName::TiltMeasured}, State::Ready},
    {{State::MeasuringTilt, EventName::Error}, State::Offline},
};

// The event as the component that sends it would, completions with the current generation of
// their action (or the one before it when stale).
Events::Any makeEvent(EventName name, Impl::StateMachineFrontEnd& machine, bool stale = false) {
  // A completion carries the generation of its own action kind. A stale one is one lower: if
  // currentGeneration returns 3, the event carries 2, which no longer matches the running action.
  const auto generation = [&](ActionKind kind) { return machine.currentGeneration(kind) - (stale ? 1 : 0); };
  // Request events carry no generation, and Error always carries the same fixed text.
  switch (name) {
    case EventName::StartInitializing: return Events::StartInitializing{};
    case EventName::InitializationDone: return Events::InitializationDone{generation(ActionKind::initialization)};
    case EventName::OpenTray: return Events::OpenTray{};
    case EventName::TrayOpened: return Events::TrayOpened{generation(ActionKind::openTray)};
    case EventName::CloseTray: return Events::CloseTray{};
    case EventName::TrayClosed: return Events::TrayClosed{generation(ActionKind::closeTray)};
    case EventName::ScanDone: return Events::ScanDone{generation(ActionKind::scan)};
    case EventName::MeasureTilt: return Events::MeasureTilt{};
    case EventName::TiltMeasured: return Events::TiltMeasured{generation(ActionKind::measureTilt)};
    case EventName::Error: return Events::Error{L"test error"};
    case EventName::StartScan: return TestSupport::StateMachineBench::scanRequest();
  }
  // Reached only for a value outside the enumeration; it returns an event so every path returns.
  return Events::StartInitializing{};
}

// Reaches the state, then keeps every action that the event might start from finishing, so the
// state right after the event is the row's target.
bool reachAndFreeze(TestSupport::StateMachineBench& bench, State state) {
  // Ready is reached through the droplet wait, a tray opening and a tray closing; every other
  // state comes from bench.reach. The short-circuit && stops at the first step that fails, and the
  // result is returned only after the holds below are engaged.
  const bool reached = state == State::Ready ? bench.reachWaitingDropletMotion() && bench.machine().openTray() &&
                                                   bench.waitForState(State::TrayOpen) && bench.machine().closeTray() &&
                                                   bench.waitForState(State::Ready)
                                             : bench.reach(state);
  // The holds are engaged after the state is reached, so they do not block the way there. From
  // then on, an initialisation, a tray move, a barcode scan or a tilt measurement started by the
  // event never completes, and the state read afterwards is the row's target.
  bench.initialization->runHold.engage();
  bench.scanDevice.script.moveEnding.setFallback(TestSupport::ActionEnding::never());
  bench.barcodeScanning.setReport(std::nullopt);
  bench.scanDevice.inclinationHold.engage();
  return reached;
}

// Parameterised over the source state; each instance tries every event from that state.
class TransitionTableTest : public ::testing::TestWithParam<State> {};

// For each event, the outcome and the state afterwards must both agree with the table.
TEST_P(TransitionTableTest, EveryEventMovesToTheRowTargetOrIsDropped) {
  const State source = GetParam();
  // A fresh bench for each event, so one event's transition or started action cannot carry into
  // the next.
  for (const auto& [name, text] : eventNames) {
    SCOPED_TRACE(text);
    TestSupport::StateMachineBench bench;
    ASSERT_TRUE(reachAndFreeze(bench, source));
    auto& machine = Impl::StateMachineAccess::backEnd(bench.machine());
    // The row is looked up before the event is posted.
    const auto row = table.find({source, name});
    // postAndWait returns once the event has had its turn, reporting whether a transition handled
    // it or it was dropped.
    const auto outcome = machine.postAndWait(makeEvent(name, machine));
    // A pair with no row must be reported dropped and leave the state unchanged.
    if (row == table.end()) {
      EXPECT_EQ(outcome, EventQueue::Outcome::dropped);
      EXPECT_EQ(bench.machine().getState(), source);
    } else {
      EXPECT_EQ(outcome, EventQueue::Outcome::handled);
      EXPECT_EQ(bench.machine().getState(), row->second);
    }
  }
}

// Each instance is named by the state's integer value, not its position in this list.
INSTANTIATE_TEST_SUITE_P(EveryState, TransitionTableTest,
                         ::testing::Values(State::Offline, State::Initializing, State::Ready, State::TrayOpening,
                                           State::TrayOpen, State::TrayClosing, State::WaitingDropletMotion,
                                           State::Scanning, State::MeasuringTilt),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param)); });

// Each pair is a state together with the completion that would end its action. With a current
// generation these pairs are handled rows of the table.
TEST(TransitionTableTest, CompletionOfAnOlderActionIsDropped) {
  const std::pair<State, EventName> completions[] = {
      {State::Initializing, EventName::InitializationDone}, {State::TrayOpening, EventName::TrayOpened},
      {State::TrayClosing, EventName::TrayClosed},          {State::Scanning, EventName::ScanDone},
      {State::MeasuringTilt, EventName::TiltMeasured},
  };
  for (const auto& [state, name] : completions) {
    SCOPED_TRACE(eventNames.at(name));
    TestSupport::StateMachineBench bench;
    ASSERT_TRUE(reachAndFreeze(bench, state));
    auto& machine = Impl::StateMachineAccess::backEnd(bench.machine());
    // Posted with the generation before the current one: although the table has a row for this
    // pair, the event must be dropped and the state kept.
    EXPECT_EQ(machine.postAndWait(makeEvent(name, machine, true)), EventQueue::Outcome::dropped);
    EXPECT_EQ(bench.machine().getState(), state);
  }
}

}  // namespace
}  // namespace Ondara::LibKelvoController
