#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "LogCapture.h"
#include "Mcu2SignalRecorder.h"
#include "Mcu2TestBench.h"
#include "hal/Mcu2HardwareControl.h"

namespace Ondara::LibKelvoController {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Sim::Fault;
using Sim::FaultRule;
using Sim::TrafficRecorder;
using TestSupport::ascii;
using TestSupport::errorOf;
using TestSupport::Mcu2SignalRecorder;
using TestSupport::Mcu2TestBench;

constexpr std::uint32_t eventsCommand = 0x20;

/// The event-register reads among frames[from, to).
std::size_t eventReadsIn(const std::vector<Bytes>& frames, std::size_t from, std::size_t to) {
  return static_cast<std::size_t>(std::count_if(
      frames.begin() + static_cast<std::ptrdiff_t>(from), frames.begin() + static_cast<std::ptrdiff_t>(to),
      [](const Bytes& frame) { return TestSupport::commandOf(frame) == eventsCommand; }));
}

std::size_t lastSensorReads(const std::vector<TrafficRecorder::Entry>& entries) {
  return static_cast<std::size_t>(
      std::count_if(entries.begin(), entries.end(), [](const TrafficRecorder::Entry& entry) {
        return entry.direction == TrafficRecorder::Direction::toBoard && entry.bytes.size() == 10 &&
               entry.bytes[0] >> 4 == functionCodeNumber(McuFunctionCode::read) &&
               TestSupport::commandOf(entry.bytes) == 0x43;
      }));
}

bool isMonitorPoll(const Bytes& frame) {
  const std::uint32_t command = TestSupport::commandOf(frame);
  return (frame[0] >> 4) == functionCodeNumber(McuFunctionCode::read) &&
         (command == eventsCommand || (command >= 0x40 && command <= 0x43));
}

/// The outcome of the first call a slot makes; waited for with a deadline.
class SlotOutcome {
 public:
  using Result = tl::expected<void, std::wstring>;
  bool fired() const { return done.load(); }
  void once(Result result) {
    if (done.exchange(true)) return;
    promise.set_value(std::move(result));
  }
  std::optional<Result> wait() {
    auto future = promise.get_future();
    if (future.wait_for(10s) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

 private:
  std::atomic<bool> done{false};
  std::promise<Result> promise;
};

class Mcu2MonitorTest : public ::testing::Test {
 protected:
  void init() {
    const auto initialised = bench.control->init();
    ASSERT_TRUE(initialised) << ascii(initialised.error());
  }

  std::size_t eventReads() const {
    const auto frames = bench.requests(McuFunctionCode::read);
    return static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(), [](const Bytes& frame) {
      return TestSupport::commandOf(frame) == eventsCommand;
    }));
  }

  /// A window in which a running monitor would poll several times over.
  static std::chrono::milliseconds pollWindow() { return 5 * TestSupport::fastMcu2Settings().monitorPeriod; }

  /// Waits until the monitor has made `polls` complete polls, emissions included, that started
  /// after this call: the poll after them has begun, and one monitor thread emits a poll's signals
  /// before it starts the next poll.
  void waitForPolls(std::size_t polls) {
    const std::size_t start = eventReads();
    EXPECT_TRUE(bench.board->recorder().waitUntil(
        [&](const std::vector<TrafficRecorder::Entry>& entries) {
          std::size_t reads = 0;
          for (const auto& entry : entries) {
            if (entry.direction == TrafficRecorder::Direction::toBoard && entry.bytes.size() == 10 &&
                entry.bytes[0] >> 4 == functionCodeNumber(McuFunctionCode::read) &&
                TestSupport::commandOf(entry.bytes) == eventsCommand) {
              ++reads;
            }
          }
          return reads >= start + polls + 1;
        },
        10s));
  }

  Mcu2TestBench bench;
  Mcu2SignalRecorder signals{*bench.control};
};

TEST_F(Mcu2MonitorTest, InitSendsItsSequenceAndStartsPolling) {
  TestSupport::LogCapture log;
  bench.board->setFirmwareVersion(1, 0, 3);
  bench.board->setSerialNumberParts({6, 345, 0, 12});
  init();

  std::vector<Bytes> initFrames;
  for (const auto& frame : bench.requests()) {
    if (!isMonitorPoll(frame)) initFrames.push_back(frame);
  }
  const std::vector<std::pair<McuFunctionCode, std::uint32_t>> expected{
      {McuFunctionCode::reset, 0},     {McuFunctionCode::read, 0x1001}, {McuFunctionCode::read, 0x1002},
      {McuFunctionCode::read, 0x1003}, {McuFunctionCode::read, 0x1008}, {McuFunctionCode::read, 0x1007},
      {McuFunctionCode::read, 0x1006}, {McuFunctionCode::read, 0x1005}, {McuFunctionCode::read, 0x01},
      {McuFunctionCode::write, 0x201}, {McuFunctionCode::write, 0x202}, {McuFunctionCode::write, 0x203},
      {McuFunctionCode::write, 0x203}};
  ASSERT_EQ(initFrames.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(initFrames[i][0], functionCodeNumber(expected[i].first) << 4) << i;
    EXPECT_EQ(TestSupport::commandOf(initFrames[i]), expected[i].second) << i;
  }
  EXPECT_EQ(initFrames[0], (Bytes{0xF0, 0, 0, 0, 0, 0, 0, 0, initFrames[0][8], initFrames[0][9]}));
  EXPECT_EQ(initFrames.back()[7], 0xBB);
  EXPECT_EQ(bench.board->leds(), (std::array<std::uint8_t, 3>{0, 0, 0xBB}));
  EXPECT_TRUE(log.contains(L"MCU2 firmware version: 1.0.3"));
  EXPECT_TRUE(log.contains(L"MCU2 serial number: 1203456"));

  waitForPolls(2);
  EXPECT_GE(eventReads(), 2U);
  EXPECT_TRUE(signals.emitted().empty());
}

// Each window starts once the board has answered a request of the test's own; a poll within it
// ends the wait for the next frame at once, and none comes before the wait's end closes it.
TEST_F(Mcu2MonitorTest, NothingPollsBeforeInitOrAfterAFailedReset) {
  EXPECT_TRUE(bench.control->getStatus());
  EXPECT_FALSE(bench.waitForRequests(bench.requests().size() + 1, pollWindow()));
  EXPECT_TRUE(bench.control->getStatus());
  EXPECT_EQ(bench.commands(McuFunctionCode::read), (std::vector<std::uint32_t>{0x01, 0x01}));
  EXPECT_EQ(bench.requests().size(), 2U);

  bench.board->recorder().clear();
  bench.board->addFault(FaultRule::on(McuFunctionCode::reset, 0, Fault::reply(14), 0));
  const auto failed = bench.control->init();
  EXPECT_EQ(errorOf(failed), L"Success code unknow: 14");
  EXPECT_EQ(bench.requests(McuFunctionCode::reset).size(), 2U);
  EXPECT_FALSE(bench.waitForRequests(bench.requests().size() + 1, pollWindow()));
  EXPECT_TRUE(bench.control->getStatus());
  // The two reset frames and the status read only: no poll, LEDs untouched.
  EXPECT_EQ(bench.requests().size(), 3U);
  EXPECT_EQ(bench.commands(McuFunctionCode::read), std::vector<std::uint32_t>{0x01});
  EXPECT_TRUE(bench.board->ledWrites().empty());

  bench.board->clearFaults();
  init();
  waitForPolls(1);
  EXPECT_GE(eventReads(), 1U);
}

TEST_F(Mcu2MonitorTest, OldFirmwareEndsInit) {
  bench.board->setFirmwareVersion(1, 0, 1);
  EXPECT_EQ(bench.control->init().error(), L"Version no matching the requirement: 1.0.1 < 1.0.2");
}

struct EventCase {
  std::uint8_t bits;
  std::vector<std::wstring> emitted;
};

TEST_F(Mcu2MonitorTest, EventBitsBecomeSignalsInOrder) {
  TestSupport::LogCapture log;
  init();
  const EventCase cases[] = {
      {0x03, {L"eject"}},
      {0x78, {L"voltage 0", L"voltage 1", L"voltage 2", L"voltage 3"}},
      {0x80, {}},
      {0x06, {L"eject", L"hatch"}},
      {0x7E, {L"eject", L"hatch", L"voltage 0", L"voltage 1", L"voltage 2", L"voltage 3"}},
  };
  for (const EventCase& test : cases) {
    signals.clear();
    bench.board->raiseEvents(test.bits);
    waitForPolls(2);
    EXPECT_EQ(signals.emitted(), test.emitted) << int(test.bits);
  }
  EXPECT_TRUE(log.contains(L"Ignored eject short press!"));
}

TEST_F(Mcu2MonitorTest, HeldEventIsEmittedAtEveryPoll) {
  init();
  bench.board->holdEvents(0x04);
  waitForPolls(3);
  bench.board->holdEvents(0);
  EXPECT_GE(signals.emitted().size(), 2U);
  for (const auto& emission : signals.emitted()) EXPECT_EQ(emission, L"hatch");
}

TEST_F(Mcu2MonitorTest, EventReadWithoutDataEmitsNothingAndTheHousingCheckStillRuns) {
  init();
  bench.board->addFault(FaultRule::on(McuFunctionCode::read, eventsCommand, Fault::reply(2), 0));
  bench.board->raiseEvents(0x02);
  bench.board->setTemperature(2, 90.0F);
  waitForPolls(2);
  const auto emitted = signals.emitted();
  ASSERT_FALSE(emitted.empty());
  for (const auto& emission : emitted) EXPECT_EQ(emission, L"housing Housing temperature is out of range : 90.000000!");
}

TEST_F(Mcu2MonitorTest, FailedEventReadIsReportedAndPollingGoesOn) {
  init();
  bench.board->addFault(FaultRule::on(McuFunctionCode::read, eventsCommand, Fault::reply(8), 0));
  EXPECT_TRUE(signals.waitUntil([](const std::vector<std::wstring>& emitted) { return emitted.size() >= 2; }));
  const auto emitted = signals.emitted();
  ASSERT_GE(emitted.size(), 2U);
  for (const auto& emission : emitted) EXPECT_EQ(emission, L"error No success without message");
}

TEST_F(Mcu2MonitorTest, ClosedLineIsReportedAndTheMonitorGoesOn) {
  init();
  bench.board->closeLine();
  EXPECT_TRUE(signals.waitUntil([](const std::vector<std::wstring>& emitted) {
    return std::count_if(emitted.begin(), emitted.end(),
                         [](const std::wstring& text) { return text.rfind(L"error ", 0) == 0; }) >= 3;
  }));
}

struct HousingCase {
  std::size_t sensor;
  std::uint16_t raw;
  std::vector<std::wstring> emitted;
};

TEST_F(Mcu2MonitorTest, HousingTemperaturesAreComparedWithTheLimits) {
  Mcu2Settings limits = bench.control->getSettings();
  limits.maximum = {10.0F, 10.0F, 80.0F, 60.0F};
  limits.minimum = {0.0F, 0.0F, 10.0F, 15.0F};
  bench.control->setSettings(limits);
  init();
  const std::wstring outOfRange = L"housing Housing temperature is out of range : ";
  const HousingCase cases[] = {
      {2, 0x0508, {outOfRange + L"80.500000!"}},  // 80.5 above 80.0
      {2, 0x0500, {}},                            // exactly the maximum
      {2, 0x00A0, {}},                            // exactly the minimum
      {2, 0x009F, {outOfRange + L"9.937500!"}},
      {3, 0x03D0, {outOfRange + L"61.000000!"}},
      {2, 0x0FFF, {L"housing housing temperature sensor 2 is not available: Temperature 2 readout error"}},
  };
  for (const HousingCase& test : cases) {
    bench.board->setTemperature(2, 30.0F);
    bench.board->setTemperature(3, 30.0F);
    bench.board->setTemperatureRaw(test.sensor, test.raw);
    waitForPolls(1);
    signals.clear();
    waitForPolls(1);
    // Every poll meanwhile emitted the same alert, or none.
    const auto emitted = signals.emitted();
    EXPECT_EQ(emitted.empty(), test.emitted.empty()) << test.raw;
    for (const auto& emission : emitted) EXPECT_EQ(std::vector<std::wstring>{emission}, test.emitted) << test.raw;
  }
}

TEST_F(Mcu2MonitorTest, OnlyOneHousingAlertPerPollSensor2First) {
  init();
  bench.board->setTemperature(2, 81.0F);
  bench.board->setTemperature(3, 82.0F);
  waitForPolls(1);
  signals.clear();
  waitForPolls(1);
  const auto emitted = signals.emitted();
  ASSERT_FALSE(emitted.empty());
  for (const auto& emission : emitted) EXPECT_EQ(emission, L"housing Housing temperature is out of range : 81.000000!");
}

TEST_F(Mcu2MonitorTest, SlotMayCallTheDriverOnTheMonitorThread) {
  init();
  auto slot = std::make_shared<SlotOutcome>();
  // The slot holds its outcome, so a call still under way when the test ends finds it.
  boost::signals2::scoped_connection connection =
      bench.control->ejectPressed.connect([outcome = slot, control = bench.control.get()] {
        outcome->once(control->setLed(LedCommand{0, 0x11}));
      });
  bench.board->raiseEvents(0x02);
  const auto outcome = slot->wait();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome);
  EXPECT_EQ(bench.board->leds()[0], 0x11);
}

// A slot that re-initialised the driver waited for its own monitor thread forever: no alarm came
// any more and the destructor hung.
TEST_F(Mcu2MonitorTest, SlotMayReinitialiseTheDriverAndAlarmsStillCome) {
  init();
  auto slot = std::make_shared<SlotOutcome>();
  boost::signals2::scoped_connection connection =
      bench.control->hatchOpened.connect([outcome = slot, control = bench.control.get()] {
        if (!outcome->fired()) outcome->once(control->init());
      });
  bench.board->raiseEvents(0x04);
  const auto outcome = slot->wait();
  ASSERT_TRUE(outcome) << "init from the slot never returned";
  EXPECT_TRUE(*outcome) << ascii(outcome->error());

  signals.clear();
  bench.board->raiseEvents(0x06);
  EXPECT_TRUE(signals.waitUntil([](const std::vector<std::wstring>& emitted) {
    return std::count(emitted.begin(), emitted.end(), L"eject") > 0 &&
           std::count(emitted.begin(), emitted.end(), L"hatch") > 0;
  }));
}

TEST_F(Mcu2MonitorTest, OverlappingInitsLeaveOneWorkingMonitor) {
  auto first = std::async(std::launch::async, [this] { return bench.control->init(); });
  auto second = std::async(std::launch::async, [this] { return bench.control->init(); });
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  bench.board->raiseEvents(0x02);
  EXPECT_TRUE(signals.waitUntil([](const std::vector<std::wstring>& emitted) {
    return std::count(emitted.begin(), emitted.end(), L"eject") > 0;
  }));
}

TEST_F(Mcu2MonitorTest, SettingsReplacedWhileTheMonitorComparesThem) {
  init();
  std::atomic<bool> done{false};
  std::thread writer([&] {
    Mcu2Settings settings;
    settings.minimum.fill(-40.0F);
    for (std::size_t reads = 0; !done.load(); ++reads) {
      // Each time the board answers the last sensor of a poll, the monitor is about to compare.
      (void)bench.board->recorder().waitUntil(
          [&](const std::vector<TrafficRecorder::Entry>& entries) {
            return done.load() || lastSensorReads(entries) > reads;
          },
          10s);
      settings.maximum.fill(static_cast<float>(80 + reads % 2));
      bench.control->setSettings(settings);
    }
  });
  waitForPolls(3);
  done.store(true);
  writer.join();
  EXPECT_TRUE(signals.emitted().empty());
  EXPECT_EQ(bench.control->getSettings().minimum[3], -40.0F);
}

// A board that keeps every poll long (a silent one keeps it for many time-outs) holds the lock
// for the whole poll, and the next poll is due as soon as it ends: a caller that waits for the
// lock meanwhile goes before that next poll.
TEST(Mcu2SlowBoardTest, CallerGetsTheLockBetweenLongPolls) {
  Mcu2TestBench bench;
  ASSERT_TRUE(bench.control->init());
  // Long enough that the caller below waits for the lock well before the poll ends.
  bench.board->addFault(FaultRule::on(McuFunctionCode::read, eventsCommand, Fault::delay(300ms), 0));
  // Wait for a poll to start on the slow board, then ask for the status meanwhile.
  const std::size_t before = bench.requests(McuFunctionCode::read).size();
  ASSERT_TRUE(bench.board->recorder().waitUntil(
      [&](const std::vector<TrafficRecorder::Entry>& entries) {
        std::vector<Bytes> reads;
        for (const auto& entry : entries) {
          if (entry.direction == TrafficRecorder::Direction::toBoard && entry.bytes.size() == 10 &&
              entry.bytes[0] >> 4 == functionCodeNumber(McuFunctionCode::read)) {
            reads.push_back(entry.bytes);
          }
        }
        return eventReadsIn(reads, before, reads.size()) > 0;
      },
      10s));
  const auto status = bench.control->getStatus();
  EXPECT_TRUE(status) << ascii(status.error());

  // The status read went out right after the poll that held the lock, before a further poll
  // (unless the caller came very late, when that poll had ended already).
  const auto frames = bench.requests(McuFunctionCode::read);
  const auto statusRead = std::find_if(frames.begin() + static_cast<std::ptrdiff_t>(before), frames.end(),
                                       [](const Bytes& frame) { return TestSupport::commandOf(frame) == 0x01; });
  ASSERT_NE(statusRead, frames.end());
  EXPECT_LE(eventReadsIn(frames, before, static_cast<std::size_t>(statusRead - frames.begin())), 2U);
}

TEST_F(Mcu2MonitorTest, DestructionSwitchesTheLedsOffAndStopsTheMonitor) {
  TestSupport::LogCapture log;
  init();
  bench.control.reset();
  const auto writes = bench.board->ledWrites();
  ASSERT_GE(writes.size(), 4U);
  const std::vector<std::pair<std::uint32_t, std::uint8_t>> shutdown(writes.end() - 4, writes.end());
  EXPECT_EQ(shutdown, (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{0, 0}, {1, 0}, {2, 0}, {1, 0}}));
  EXPECT_TRUE(log.contains(L"Bye bye MCU2"));
  // Every frame of the driver was answered, and so is on record, before the destructor returned;
  // a monitor still running would poll again within the window.
  EXPECT_FALSE(bench.waitForRequests(bench.requests().size() + 1, pollWindow()));
}

}  // namespace
}  // namespace Ondara::LibKelvoController
