/*
 * Tests how Mcu1Control programs and runs a scan on the simulated board through Mcu1TestBench. A
 * scan writes the velocity profile when needed, the flash window, then for each exposure the
 * channel's flash time and the entry's four targets, and finally the entry count and the scan
 * action. Tests check those writes byte for byte, the target calculation from calibration and
 * focus plan, and refusals before or part-way through the writes. They also check how a scan's end
 * or failure is reported as a signal from another thread. FlashLog gathers the flashes the board
 * fires, so the tests can check what a scan actually did on the board.
 */
#include "Mcu1TestBench.h"
#include "PortTestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include <atomic>
#include <mutex>
#include <thread>

// For the comparisons of the tests below; FlashEvent itself has none.
namespace Ondara::Sim {

bool operator==(const FlashEvent& a, const FlashEvent& b) {
  return a.opticsUm == b.opticsUm && a.trayUm == b.trayUm && a.focusUm == b.focusUm && a.channel == b.channel &&
         a.exposureMs == b.exposureMs;
}

// gtest finds PrintTo by argument-dependent lookup, so it has to live in FlashEvent's namespace;
// failures then print each flash as its fields.
void PrintTo(const FlashEvent& flash, std::ostream* out) {
  *out << "{" << flash.opticsUm << ", " << flash.trayUm << ", " << flash.focusUm << ", channel " << flash.channel
       << ", " << flash.exposureMs << " ms}";
}

}  // namespace Ondara::Sim

namespace Ondara::LibKelvoController {
namespace {

using namespace std::chrono_literals;
using Sim::Fault;
using Sim::FaultRule;
using Sim::FlashEvent;
using Sim::SimulatedMcu1Board;
using TestSupport::actionOf;
using TestSupport::BoardRequest;
using TestSupport::Mcu1TestBench;
using TestSupport::profileWrites;
using TestSupport::SignalRecorder;
using TestSupport::writeOf;
using Requests = std::vector<BoardRequest>;
using Kind = SignalRecorder::Kind;
using Behaviour = SimulatedMcu1Board::ActionBehaviour;

using TestSupport::timeoutText;
using TestSupport::scanAction;

/// One entry's writes: flash time, then the four targets.
Requests entry(std::uint32_t n, std::uint32_t channel, std::uint32_t exposure, std::int32_t optics, std::int32_t tray,
               std::int32_t focus) {
  // Entry n's targets sit 16 addresses apart, and the channel is written plus one. For example,
  // entry 1 on channel 1 writes its flash time to 0x212042, and its optics and tray targets to
  // 0x114021 and 0x114022.
  return {writeOf(0x212041 + channel, exposure), writeOf(0x114011 + (n << 4), static_cast<std::uint32_t>(optics)),
          writeOf(0x114012 + (n << 4), static_cast<std::uint32_t>(tray)),
          writeOf(0x114013 + (n << 4), static_cast<std::uint32_t>(focus)), writeOf(0x114014 + (n << 4), channel + 1)};
}

void append(Requests& to, const Requests& more) { to.insert(to.end(), more.begin(), more.end()); }

AcquisitionSequence sequenceOf(std::int64_t longest, std::vector<ChannelExposures> channels) {
  AcquisitionSequence sequence;
  sequence.longestExposureMs = longest;
  sequence.channels = std::move(channels);
  return sequence;
}

/// The flashes the board fires, as they come.
class FlashLog {
 public:
  Sim::FlashListener listener() {
    // The board calls this for each flash; the lock guards the list against the test thread's
    // reads. The listener holds this, so the fixture's TearDown removes it from the board.
    return [this](const FlashEvent& flash) {
      {
        std::lock_guard<std::mutex> guard(mutex);
        flashes.push_back(flash);
      }
      changed.notify_all();
    };
  }
  std::vector<FlashEvent> taken() const {
    std::lock_guard<std::mutex> guard(mutex);
    return flashes;
  }
  /// Waits (bounded) until this many flashes have come; true when they have.
  bool waitFor(std::size_t count) const {
    std::unique_lock<std::mutex> guard(mutex);
    // Waits at most 10 s and returns whether the count was reached.
    return changed.wait_for(guard, std::chrono::seconds(10), [&] { return flashes.size() >= count; });
  }

 private:
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<FlashEvent> flashes;
};

class Mcu1ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bench.board->setFlashListener(flashes.listener());
    // The listener is set before initialise, so flashes from every scan in the test are gathered.
    bench.initialise(configuration);
  }

  void TearDown() override { bench.board->setFlashListener({}); }

  // Tests change this and call initialise again for their own calibration or limits.
  Mcu1Configuration configuration = TestSupport::simulatedMcu1Configuration();
  FlashLog flashes;
  Mcu1TestBench bench;
};

TEST_F(Mcu1ScanTest, ThreeEntrySequenceIsProgrammedByteForByte) {
  // Three entries: channel 3's single exposure, then two for channel 1.
  auto sequence = sequenceOf(500, {{ChannelVolpiIndex{3}, {100}}, {ChannelVolpiIndex{1}, {500, 500}}});
  ASSERT_TRUE(bench.control->scan({0, 0, 0}, std::move(sequence)));

  Requests expected = profileWrites(Impl::Mcu1Control::VelocityProfile::imaging);
  // 500 + 10 = 510. The second scan below, with a longest exposure of 100, writes 110, and the
  // empty sequence writes 10.
  expected.push_back(writeOf(0x112042, 510));  // the longest exposure and the flash-window margin
  append(expected, entry(0, 3, 100, 0, 0, 0));
  append(expected, entry(1, 1, 500, 0, 0, 0));
  append(expected, entry(2, 1, 500, 0, 0, 0));
  append(expected, {writeOf(0x114000, 3), actionOf(scanAction)});
  // The scan action is the last request, so once it is recorded every write before it has gone
  // out.
  ASSERT_TRUE(bench.waitForRequests(McuFunctionCode::executeAction, 1));
  std::vector<std::vector<std::uint8_t>> frames;
  for (const BoardRequest& request : expected) frames.push_back(TestSupport::encoded(request));
  EXPECT_EQ(bench.requestFrames(), frames);

  const auto events = bench.outcomes();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Kind::scanFinished);
  // The outcome signal comes from another thread, not from the one that called scan.
  EXPECT_NE(events[0].thread, std::this_thread::get_id());
  const std::vector<FlashEvent> fired = {{0, 0, 0, 3, 100}, {0, 0, 0, 1, 500}, {0, 0, 0, 1, 500}};
  EXPECT_EQ(flashes.taken(), fired);
  EXPECT_TRUE(bench.logs.contains(L"Scan returned"));
  EXPECT_TRUE(bench.logs.contains(L"Setting Flash time of channel 3 to: 100 ms"));
  EXPECT_TRUE(bench.logs.contains(L"Setting number of entries to: 3"));

  // The imaging profile is in force now: the next scan does not write it again.
  bench.board->recorder().clear();
  ASSERT_TRUE(bench.control->scan({0, 0, 0}, sequenceOf(100, {{ChannelVolpiIndex{0}, {100}}})));
  ASSERT_EQ(bench.outcomes(2).size(), 2u);
  EXPECT_EQ(bench.requests().front(), writeOf(0x112042, 110));
}

TEST_F(Mcu1ScanTest, EmptySequenceStillStartsTheScan) {
  // No exposures at all: no entry is written, the count is 0 and the flash window is the bare 10
  // ms margin.
  ASSERT_TRUE(bench.control->scan({0, 0, 0}, sequenceOf(0, {{ChannelVolpiIndex{2}, {}}})));
  ASSERT_TRUE(bench.waitForRequests(McuFunctionCode::executeAction, 1));
  const auto sent = bench.requests();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(Requests(sent.end() - 3, sent.end()),
            (Requests{writeOf(0x112042, 10), writeOf(0x114000, 0), actionOf(scanAction)}));
  const auto events = bench.outcomes();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Kind::scanFinished);
  EXPECT_TRUE(flashes.taken().empty());
}

TEST_F(Mcu1ScanTest, RepeatedChannelGetsEntriesOfItsOwn) {
  auto sequence = sequenceOf(200, {{ChannelVolpiIndex{2}, {100}}, {ChannelVolpiIndex{2}, {200}}});
  // With this configuration, the position {7, 8, 9} reaches the board's targets unchanged.
  ASSERT_TRUE(bench.control->scan({7, 8, 9}, std::move(sequence)));
  ASSERT_EQ(bench.outcomes().size(), 1u);
  const auto sent = bench.requests();
  Requests expected = entry(0, 2, 100, 7, 8, 9);
  append(expected, entry(1, 2, 200, 7, 8, 9));
  append(expected, {writeOf(0x114000, 2), actionOf(scanAction)});
  ASSERT_GE(sent.size(), expected.size());
  EXPECT_EQ(Requests(sent.end() - static_cast<std::ptrdiff_t>(expected.size()), sent.end()), expected);
  // The board keeps one flash time per channel: both flashes take the last one written.
  const std::vector<FlashEvent> fired = {{7, 8, 9, 2, 200}, {7, 8, 9, 2, 200}};
  EXPECT_EQ(flashes.taken(), fired);
}

struct FocusCase {
  FocusPlan plan;
  ScanPosition position;
  std::int32_t expectedFocus;
};

TEST_F(Mcu1ScanTest, TargetsAddTheCalibrationAndFollowTheFocusPlan) {
  // The tray and holder zeros are added to every target, so optics gains 110, tray 220 and focus 1
  // + 2. Focus offsets are taken by channel, and this test's channel 4 gets 5.
  configuration.scan.trayZero = {100, 200, 1};
  configuration.scan.holderZero = {10, 20, 2};
  configuration.scan.focusOffsets = {0, 0, 0, 0, 5, 0};
  const FocusCase cases[] = {
      // 0.001 x 1500 + 10.6 = 12.1, truncated to 12; then the offset and the three focus values.
      {{0.001F, 0.0F, 10.6F}, {1390, -220, 3}, 12 + 5 + 1 + 3 + 2},
      // -0.9 truncates toward zero.
      {{0.0F, 0.0F, -0.9F}, {0, 0, 0}, 0 + 5 + 1 + 0 + 2},
      // The tray slope takes the tray target.
      {{0.0F, 0.5F, 0.0F}, {-110, -200, -8}, 10 + 5 + 1 - 8 + 2},
  };
  // In the third case the tray target is -200 + 220 = 20, and 0.5 × 20 = 10 is the plan's part of
  // the focus.
  for (const FocusCase& c : cases) {
    configuration.scan.focusPlan = c.plan;
    bench.initialise(configuration);
    ASSERT_TRUE(bench.control->scan(c.position, sequenceOf(100, {{ChannelVolpiIndex{4}, {100}}})));
    ASSERT_TRUE(bench.waitForRequests(McuFunctionCode::executeAction, 1));
    const auto sent = bench.requests();
    const Requests expected = entry(0, 4, 100, c.position.optics + 110, c.position.tray + 220, c.expectedFocus);
    ASSERT_GE(sent.size(), expected.size() + 2);
    // The last two requests are the entry count and the scan action, so the entry's writes end two
    // before the end.
    EXPECT_EQ(Requests(sent.end() - static_cast<std::ptrdiff_t>(expected.size() + 2), sent.end() - 2), expected);
    // Waits for this scan's outcome so the next case's initialise does not meet a running scan.
    const std::size_t before = bench.signals->events().size();
    ASSERT_TRUE(bench.signals->waitFor(before + 1));
  }
}

TEST_F(Mcu1ScanTest, FocusBeyondTheLimitStopsTheProgramming) {
  // Channel 1 gets offset 2001, one above the 2000 limit, so entry 0 on channel 0 passes and entry
  // 1 fails.
  configuration.scan.focusOffsets = {0, 2001, 0, 0, 0, 0};
  bench.initialise(configuration);
  auto sequence = sequenceOf(100, {{ChannelVolpiIndex{0}, {100}}, {ChannelVolpiIndex{1}, {100}}});
  const auto scanned = bench.control->scan({0, 0, 0}, std::move(sequence));
  ASSERT_FALSE(scanned);
  EXPECT_EQ(scanned.error(), L"focus 2001 is beyond maximum authorized focus 2000");
  Requests expected = profileWrites(Impl::Mcu1Control::VelocityProfile::imaging);
  expected.push_back(writeOf(0x112042, 110));
  append(expected, entry(0, 0, 100, 0, 0, 0));
  // Entry 1 stops after its flash time, optics and tray. Its focus write and everything after it
  // are never sent.
  append(expected, {writeOf(0x212042, 100), writeOf(0x114021, 0), writeOf(0x114022, 0)});
  EXPECT_EQ(bench.requests(), expected);
  // Waiting for a keep-alive gives any stray outcome signal time to show up before the check that
  // there is none.
  ASSERT_TRUE(bench.waitForNextKeepAlive());
  EXPECT_TRUE(bench.signals->events().empty());
  // Nothing is held back by the refused scan.
  ASSERT_TRUE(bench.control->moveTo({0, 0, 0, 1}, false));
  EXPECT_EQ(bench.outcomes().size(), 1u);
}

// A focus plan far outside the 32-bit range used to be converted without a check (undefined; in
// practice the most negative target, which the focus limit lets through).
TEST_F(Mcu1ScanTest, AbsurdFocusPlanIsRefusedNotWrappedIntoRange) {
  // 3e9 is beyond the 32-bit range. The error shows the target held at 2147483647, and no focus
  // target is written.
  configuration.scan.focusPlan = {0.0F, 0.0F, 3e9F};
  bench.initialise(configuration);
  const auto scanned = bench.control->scan({0, 0, 0}, sequenceOf(100, {{ChannelVolpiIndex{0}, {100}}}));
  ASSERT_FALSE(scanned);
  EXPECT_EQ(scanned.error(), L"focus 2147483647 is beyond maximum authorized focus 2000");
  for (const BoardRequest& request : bench.requests()) EXPECT_NE(request.address, 0x114013u) << request;
}

// A channel above 5 indexed the six focus offsets unchecked.
TEST_F(Mcu1ScanTest, ChannelAboveFiveIsRefusedBeforeAnyWrite) {
  // Channel 6 is checked before anything is written, so the valid channel 1 before it sends
  // nothing either.
  auto sequence = sequenceOf(100, {{ChannelVolpiIndex{1}, {100}}, {ChannelVolpiIndex{6}, {100}}});
  const auto scanned = bench.control->scan({0, 0, 0}, std::move(sequence));
  ASSERT_FALSE(scanned);
  EXPECT_EQ(scanned.error(), L"Cannot scan channel 6, the light engine channels are 0 to 5");
  EXPECT_TRUE(bench.requests().empty());
}

TEST(Mcu1LostScanTest, LostReplyAbortsTheScanAndReportsOnce) {
  auto settings = TestSupport::fastMcu1Settings();
  settings.scanTimeout = Mcu1TestBench::lostReplyTimeout;
  // scanTimeout equals the short time-out, so the dropped scan reply fails quickly.
  Mcu1TestBench bench(Mcu1TestBench::Mode::publicControl, settings);
  ASSERT_TRUE(bench.control->initialize(TestSupport::simulatedMcu1Configuration(), true));
  bench.board->setActionBehaviour(scanAction, Behaviour::lasting(10s));
  bench.board->addFault(FaultRule::onAction(scanAction, Fault::noReply()));
  // scan itself succeeds; the lost reply surfaces only later, as one error signal.
  ASSERT_TRUE(bench.control->scan({0, 0, 0}, sequenceOf(100, {{ChannelVolpiIndex{0}, {100}}})));
  const auto events = bench.outcomes();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Kind::errorOccurred);
  EXPECT_EQ(events[0].text, L"Scan failed: " + timeoutText + L". Aborted by Mcu1Control.");
  // The board no longer runs the scan action, so the control has aborted it.
  EXPECT_FALSE(bench.board->runningAction());
}

struct LightEngineErrorCase {
  // Only the first byte selects extra text: 0x08 adds the heatsink temperature, and 0x0C and 0 add
  // nothing.
  std::uint32_t lastError;  // the object's value: the code in the first byte
  const wchar_t* text;
};

TEST_F(Mcu1ScanTest, BoardErrorCarriesTheLastLightEngineError) {
  bench.board->setActionBehaviour(scanAction, Behaviour::failing(0x55));
  // 520 is shown as 52.000000 °C in the 0x08 case.
  bench.board->setObjectValue(0x213109, 520);
  const LightEngineErrorCase cases[] = {
      {0x08000000, L"Flash outside flash windowHeatsink temperature out of range: 52.000000 \u00b0C, "},
      {0x0C000000, L"Flash outside flash window"},
      {0x00000000, L"Flash outside flash window"},
  };
  std::size_t expectedEvents = 0;
  for (const LightEngineErrorCase& c : cases) {
    bench.board->setObjectValue(0x213157, c.lastError);
    ASSERT_TRUE(bench.control->scan({0, 0, 0}, sequenceOf(100, {{ChannelVolpiIndex{0}, {100}}})));
    // Events build up over the cases, so each scan waits for one more than the last.
    const auto events = bench.outcomes(++expectedEvents);
    ASSERT_EQ(events.size(), expectedEvents);
    EXPECT_EQ(events.back().kind, Kind::errorOccurred);
    EXPECT_EQ(events.back().text, c.text);
  }
  EXPECT_TRUE(bench.board->recorder().requests(11).empty());  // the board ended the scan itself

  // The last read gets no reply.
  bench.reopen(Mcu1TestBench::lostReplyTimeout);
  bench.initialise(configuration);
  bench.board->addFault(FaultRule::on(McuFunctionCode::read, 0x213157, Fault::noReply(), 0));
  ASSERT_TRUE(bench.control->scan({0, 0, 0}, sequenceOf(100, {{ChannelVolpiIndex{0}, {100}}})));
  const auto events = bench.outcomes();
  ASSERT_EQ(events.size(), 1u);
  // The scan's error text is followed by the failed read's description and the time-out.
  EXPECT_EQ(events.back().text, L"Flash outside flash windowGetting last light engine error: " + timeoutText);
  bench.board->clearFaults();
}

TEST_F(Mcu1ScanTest, ScanFinishedSlotCanStartTheNextScan) {
  std::atomic<int> started{0};
  boost::signals2::scoped_connection next = bench.control->scanFinished.connect([&] {
    // Only the first finished scan starts another, so there are exactly two scans.
    if (started.fetch_add(1) == 0) {
      EXPECT_TRUE(bench.control->scan({5, 0, 0}, sequenceOf(100, {{ChannelVolpiIndex{0}, {100}}})));
    }
  });
  ASSERT_TRUE(bench.control->scan({0, 0, 0}, sequenceOf(100, {{ChannelVolpiIndex{0}, {100}}})));
  const auto events = bench.outcomes(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, Kind::scanFinished);
  EXPECT_EQ(events[1].kind, Kind::scanFinished);
  // Flashes come in scan order; the second scan's optics target is 5.
  const std::vector<FlashEvent> fired = {{0, 0, 0, 0, 100}, {5, 0, 0, 0, 100}};
  EXPECT_EQ(flashes.taken(), fired);
}

TEST_F(Mcu1ScanTest, DeletingTheControlDuringAScanIsClean) {
  // The scan lasts 5 s, so the control is deleted while the board is still scanning.
  bench.board->setActionBehaviour(scanAction, Behaviour::lasting(5s));
  ASSERT_TRUE(bench.control->scan({0, 0, 0}, sequenceOf(100, {{ChannelVolpiIndex{0}, {100, 100}}})));
  ASSERT_TRUE(bench.waitForRequests(McuFunctionCode::executeAction, 1));
  bench.deleteControl();
  EXPECT_TRUE(bench.logs.contains(L"~Mcu1Control"));
  // The board goes on with its scan on its own.
  EXPECT_TRUE(flashes.waitFor(2));
  EXPECT_EQ(flashes.taken().size(), 2u);
}

// A scan's claim lasts until its end is reported; a deletion meanwhile reports nothing, so the
// claim must not keep its park and shut-down off the board.
TEST_F(Mcu1ScanTest, DeletingTheControlBeforeAnEndedScanIsReportedStillShutsTheBoardDown) {
  bench.board->setActionBehaviour(scanAction, Behaviour::failing(0x55));
  // The last light engine error read is held 1 s, so the deletion comes before the failed scan is
  // reported.
  bench.board->addFault(FaultRule::on(McuFunctionCode::read, 0x213157, Fault::delay(1s)));
  ASSERT_TRUE(bench.control->scan({0, 0, 0}, sequenceOf(100, {{ChannelVolpiIndex{0}, {100}}})));
  // The control has the board's reply once it reads the light engine's error for the report.
  ASSERT_TRUE(bench.waitForRequests(McuFunctionCode::read, 1));
  bench.deleteControl();
  const auto sent = bench.requests();
  ASSERT_GE(sent.size(), 2u);
  // Those two actions are the last requests the deletion sends, so the pending report did not hold
  // them back.
  EXPECT_EQ(Requests(sent.end() - 2, sent.end()), (Requests{actionOf(0x24), actionOf(0x17)}));
}

}  // namespace
}  // namespace Ondara::LibKelvoController
