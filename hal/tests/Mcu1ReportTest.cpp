// Whose each asynchronous report of the MCU1 control is (`reported`), that its carrying signal
// follows it on the same thread, and where a scan action's end falls against an abort's answer.

#include "Mcu1TestBench.h"
#include "PortTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>

namespace Ondara::LibKelvoController {
namespace {

using namespace std::chrono_literals;
using Sim::Fault;
using Sim::FaultRule;
using Sim::SimulatedMcu1Board;
using TestSupport::ascii;
using TestSupport::Mcu1TestBench;
using TestSupport::SignalRecorder;
using Behaviour = SimulatedMcu1Board::ActionBehaviour;
using Event = SignalRecorder::Event;
using Kind = SignalRecorder::Kind;
using Source = Mcu1Report::Source;
using TestSupport::timeoutText;

using TestSupport::positioning;
using TestSupport::scanAction;
constexpr std::uint32_t lastLightEngineError = 0x213157;
using TestSupport::refusalText;
const std::vector<std::string> noFaults;

AcquisitionSequence oneFlash(std::uint64_t channel = 0) { return {100, {{ChannelVolpiIndex{channel}, {100}}}}; }

/// A report and the carrying signal that came after it on its thread.
struct Delivery {
  Event report;
  Event signal;
};

/// The first report the predicate accepts, once its carrying signal has come too.
std::optional<Delivery> deliveryOf(const std::vector<Event>& events,
                                   const std::function<bool(const Mcu1Report&)>& accept) {
  for (auto report = events.begin(); report != events.end(); ++report) {
    if (report->kind != Kind::reported || !accept(report->report)) continue;
    const auto signal =
        std::find_if(report + 1, events.end(), [&](const Event& event) { return event.thread == report->thread; });
    if (signal == events.end()) return std::nullopt;
    return Delivery{*report, *signal};
  }
  return std::nullopt;
}

/// Waits (bounded) for the delivery of the first report the predicate accepts.
std::optional<Delivery> awaitDelivery(const SignalRecorder& signals,
                                      const std::function<bool(const Mcu1Report&)>& accept) {
  std::optional<Delivery> found;
  signals.waitUntil([&](const std::vector<Event>& events) {
    found = deliveryOf(events, accept);
    return found.has_value();
  });
  return found;
}

std::function<bool(const Mcu1Report&)> endOfScan(ScanActionId action) {
  return [action](const Mcu1Report& report) { return report.source == Source::scanAction && report.action == action; };
}

/// The scan actions whose ends were reported, in the order they came.
std::vector<ScanActionId> scanEnds(const SignalRecorder& signals) {
  std::vector<ScanActionId> ends;
  for (const Event& event : signals.events(Kind::reported)) {
    if (event.report.source == Source::scanAction) ends.push_back(event.report.action);
  }
  return ends;
}

class Mcu1ReportTest : public ::testing::Test {
 protected:
  void SetUp() override { bench.initialise(); }

  Mcu1TestBench bench;
};

TEST_F(Mcu1ReportTest, ScanActionsAreNumberedAndEachEndNamesItsOwn) {
  const auto first = bench.control->scan({0, 0, 0}, oneFlash());
  ASSERT_TRUE(first) << ascii(first.error());
  EXPECT_EQ(*first, 1u);
  ASSERT_TRUE(awaitDelivery(*bench.signals, endOfScan(*first)));
  const auto second = bench.control->scan({0, 0, 0}, oneFlash());
  ASSERT_TRUE(second) << ascii(second.error());
  EXPECT_EQ(*second, 2u);
  ASSERT_TRUE(awaitDelivery(*bench.signals, endOfScan(*second)));

  // A scan that fails before its action starts returns the error and reports nothing, whether it
  // failed before it claimed the action or while it programmed the sequence.
  struct Refusal {
    const char* name;
    std::uint64_t channel;
    std::optional<FaultRule> fault;
    std::wstring error;
  };
  const Refusal refusals[] = {
      {"a channel the light engine does not have", 6, std::nullopt,
       L"Cannot scan channel 6, the light engine channels are 0 to 5"},
      {"the board refuses the flash window", 0, FaultRule::on(McuFunctionCode::write, 0x112042, Fault::reply(8), 0),
       L"Failed to set FlashWindowTimespan: No success without message"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    if (refusal.fault) bench.board->addFault(*refusal.fault);
    const std::size_t before = bench.signals->all().size();
    const auto refused = bench.control->scan({0, 0, 0}, oneFlash(refusal.channel));
    bench.board->clearFaults();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), refusal.error);
    ASSERT_TRUE(bench.waitForNextKeepAlive());
    EXPECT_EQ(bench.signals->all().size(), before);
  }

  // Numbers only grow: the next scan's names no action named before.
  const auto third = bench.control->scan({0, 0, 0}, oneFlash());
  ASSERT_TRUE(third) << ascii(third.error());
  EXPECT_GT(*third, *second);
  ASSERT_TRUE(awaitDelivery(*bench.signals, endOfScan(*third)));
  EXPECT_EQ(scanEnds(*bench.signals), (std::vector<ScanActionId>{*first, *second, *third}));
  EXPECT_EQ(bench.signals->unpaired(), noFaults);
}

enum class Start { scan, move, nothing };

struct ReportCase {
  const char* name;
  /// Shapes the board's answers once the control is initialised.
  std::function<void(SimulatedMcu1Board&)> arrange;
  Start start;
  Source source;
  /// Empty for an action that ends successfully.
  std::optional<std::wstring> failure;
};

TEST(Mcu1ReportSourceTest, EachReportSaysWhoseItIsAndItsSignalFollowsOnTheSameThread) {
  const ReportCase cases[] = {
      {"scan ends", {}, Start::scan, Source::scanAction, std::nullopt},
      {"the board fails the scan: its error and the light engine's last one",
       [](SimulatedMcu1Board& board) {
         board.setActionBehaviour(scanAction, Behaviour::failing(0x55));
         board.setObjectValue(lastLightEngineError, 0x10000000);
       },
       Start::scan, Source::scanAction, L"Flash outside flash windowFlash out of flash window, "},
      {"the scan's reply is lost: the control aborts it",
       [](SimulatedMcu1Board& board) {
         board.setActionBehaviour(scanAction, Behaviour::lasting(10s));
         board.addFault(FaultRule::onAction(scanAction, Fault::noReply()));
       },
       Start::scan, Source::scanAction, L"Scan failed: " + timeoutText + L". Aborted by Mcu1Control."},
      {"move ends", {}, Start::move, Source::moveAction, std::nullopt},
      {"the board fails the move",
       [](SimulatedMcu1Board& board) { board.setActionBehaviour(positioning, Behaviour::failing(0x46)); }, Start::move,
       Source::moveAction, L"Motor position attempt without valid homing"},
      {"the board refuses the keep-alive",
       [](SimulatedMcu1Board& board) {
         FaultRule refused;
         refused.match.functionCode = functionCodeNumber(McuFunctionCode::keepAlive);
         refused.occurrence = 0;
         refused.fault = Fault::reply(8);
         board.addFault(refused);
       },
       Start::nothing, Source::board, L"No success without message"},
      {"the keep-alive reply carries error bits", [](SimulatedMcu1Board& board) { board.setSystemErrors(0x0100); },
       Start::nothing, Source::board, L"System 51 (NV-memory handler) in error state"},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = TestSupport::fastMcu1Settings();
    settings.scanTimeout = Mcu1TestBench::lostReplyTimeout;
    Mcu1TestBench bench(Mcu1TestBench::Mode::publicControl, settings);
    bench.initialise();
    if (c.arrange) c.arrange(*bench.board);

    ScanActionId action = 0;
    if (c.start == Start::scan) {
      const auto started = bench.control->scan({0, 0, 0}, oneFlash());
      ASSERT_TRUE(started) << ascii(started.error());
      action = *started;
    } else if (c.start == Start::move) {
      const auto started = bench.control->moveTo({1, 2, 3, 4}, false);
      ASSERT_TRUE(started) << ascii(started.error());
    }
    const auto delivery =
        awaitDelivery(*bench.signals, [&](const Mcu1Report& report) { return report.source == c.source; });
    ASSERT_TRUE(delivery);
    EXPECT_EQ(delivery->report.report.action, action);
    EXPECT_EQ(delivery->report.report.failure, c.failure);
    EXPECT_NE(delivery->report.thread, std::this_thread::get_id());
    // The carrying signal, with the same text, on the same thread.
    EXPECT_TRUE(TestSupport::carries(delivery->signal, delivery->report.report));

    // An action ends in one report; the board's own failures end none.
    ASSERT_TRUE(bench.waitForNextKeepAlive());
    const auto reports = bench.signals->events(Kind::reported);
    const auto actionEnds = std::count_if(reports.begin(), reports.end(),
                                          [](const Event& event) { return event.report.source != Source::board; });
    EXPECT_EQ(actionEnds, c.start == Start::nothing ? 0 : 1);
    EXPECT_EQ(bench.signals->unpaired(), noFaults);
    bench.board->clearFaults();
  }
}

// The board answers an abort before the action it stopped, and the control reports that action's
// end after the abort's "done".
TEST_F(Mcu1ReportTest, AbortThatStopsAScanIsFollowedByItsEnd) {
  bench.board->setActionBehaviour(scanAction, Behaviour::lasting(10s));
  const auto scan = bench.control->scan({0, 0, 0}, oneFlash());
  ASSERT_TRUE(scan) << ascii(scan.error());
  ASSERT_TRUE(bench.board->waitForActionRequest(scanAction));
  const auto aborted = bench.control->abort();
  ASSERT_TRUE(aborted) << ascii(aborted.error());

  const auto end = awaitDelivery(*bench.signals, endOfScan(*scan));
  ASSERT_TRUE(end);
  EXPECT_EQ(end->report.report.failure, std::wstring(L"Aborted by us"));
  // The board's answers since the scan's request (the board records a reply once it is written,
  // so the park's may come after the recorder was cleared).
  const auto traffic = bench.board->recorder().entries();
  const auto request = std::find_if(traffic.begin(), traffic.end(), [](const Sim::TrafficRecorder::Entry& entry) {
    return entry.direction == Sim::TrafficRecorder::Direction::toBoard &&
           entry.bytes == TestSupport::encoded(TestSupport::actionOf(scanAction));
  });
  ASSERT_NE(request, traffic.end());
  std::vector<std::uint8_t> answers;
  for (auto entry = request; entry != traffic.end(); ++entry) {
    const std::uint8_t functionCode = entry->bytes.empty() ? 0 : entry->bytes.front() >> 4;
    if (entry->direction == Sim::TrafficRecorder::Direction::fromBoard &&
        (functionCode == functionCodeNumber(McuFunctionCode::executeAction) ||
         functionCode == functionCodeNumber(McuFunctionCode::abortAction))) {
      answers.push_back(functionCode);
    }
  }
  EXPECT_EQ(answers, (std::vector<std::uint8_t>{functionCodeNumber(McuFunctionCode::abortAction),
                                                functionCodeNumber(McuFunctionCode::executeAction)}));
  ASSERT_TRUE(bench.waitForNextKeepAlive());
  EXPECT_EQ(scanEnds(*bench.signals), std::vector<ScanActionId>{*scan});
  EXPECT_EQ(bench.signals->unpaired(), noFaults);
}

struct EndedActionCase {
  const char* name;
  Behaviour behaviour;
  /// A fault that holds the report of the action's end back.
  std::optional<FaultRule> fault;
};

// An abort that finds nothing to abort comes after the board's reply to the action: the action's
// end has been reported, or it is the next scan end reported, even before a scan started at once.
TEST_F(Mcu1ReportTest, AbortAfterTheScanEndedFindsNothingAndThatEndComesFirst) {
  const EndedActionCase cases[] = {
      {"the scan ended", Behaviour::lasting(20ms), std::nullopt},
      {"the board failed the scan and the light engine's error comes late", Behaviour::failing(0x55),
       FaultRule::on(McuFunctionCode::read, lastLightEngineError, Fault::delay(1s))},
  };
  for (const EndedActionCase& c : cases) {
    SCOPED_TRACE(c.name);
    bench.board->setActionBehaviour(scanAction, c.behaviour);
    if (c.fault) bench.board->addFault(*c.fault);
    const auto endsBefore = scanEnds(*bench.signals);
    bench.board->recorder().clear();
    const auto first = bench.control->scan({0, 0, 0}, oneFlash());
    ASSERT_TRUE(first) << ascii(first.error());
    // The board has ended the action (and queued its reply) once it runs none after the request.
    ASSERT_TRUE(bench.board->waitForActionRequest(scanAction));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !bench.board->runningAction(); }));
    const auto aborted = bench.control->abort();
    ASSERT_FALSE(aborted);
    EXPECT_EQ(aborted.error(), L"Nothing to abort");

    // The next scan at once, a quick one: refused while the first one's end is still to be
    // reported.
    bench.board->setActionBehaviour(scanAction, Behaviour::lasting(20ms));
    auto second = bench.control->scan({0, 0, 0}, oneFlash());
    if (!second) {
      EXPECT_EQ(second.error(), refusalText);
      ASSERT_TRUE(awaitDelivery(*bench.signals, endOfScan(*first)));
      second = bench.control->scan({0, 0, 0}, oneFlash());
      ASSERT_TRUE(second) << ascii(second.error());
    }
    ASSERT_TRUE(awaitDelivery(*bench.signals, endOfScan(*second)));
    ASSERT_TRUE(bench.waitForNextKeepAlive());
    auto expected = endsBefore;
    expected.push_back(*first);
    expected.push_back(*second);
    EXPECT_EQ(scanEnds(*bench.signals), expected);
    bench.board->clearFaults();
  }
  EXPECT_EQ(bench.signals->unpaired(), noFaults);
}

}  // namespace
}  // namespace Ondara::LibKelvoController
