#include "Mcu1TestBench.h"
#include "PortTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace Ondara::LibKelvoController {
namespace {

using namespace std::chrono_literals;
using Sim::Fault;
using Sim::FaultRule;
using TestSupport::actionOf;
using TestSupport::ascii;
using TestSupport::BoardRequest;
using TestSupport::Mcu1TestBench;
using TestSupport::profileWrites;
using TestSupport::readOf;
using TestSupport::SignalRecorder;
using TestSupport::writeOf;
using Requests = std::vector<BoardRequest>;

using TestSupport::timeoutText;
const BoardRequest resetRequest{functionCodeNumber(McuFunctionCode::reset), 0, 0x52534554};  // "RSET"

void append(Requests& to, const Requests& more) { to.insert(to.end(), more.begin(), more.end()); }

/// The park of the simulated configuration, the profile left out.
Requests parkMove() {
  return {writeOf(0x114011, 10), writeOf(0x114012, 20), writeOf(0x114013, 30), writeOf(0x114014, 4), actionOf(0x24)};
}

/// Everything a hard initialisation sends with the simulated configuration, keep-alives aside.
Requests hardInitialisation() {
  Requests expected = {resetRequest,
                       actionOf(0x11),
                       readOf(0x513012),
                       readOf(0x213103),
                       readOf(0x110100),
                       readOf(0x110101),
                       readOf(0x110102),
                       writeOf(0x112011, 1100),
                       writeOf(0x112012, 1200),
                       writeOf(0x112013, 1300),
                       writeOf(0x112014, 1400),
                       writeOf(0x112015, 1500),
                       writeOf(0x112016, static_cast<std::uint32_t>(-1600)),
                       writeOf(0x112020, 250),
                       writeOf(0x112030, 7)};
  for (std::uint32_t axis = 0; axis < 4; ++axis) expected.push_back(writeOf(0x312031 + (axis << 16), 1000001 + axis));
  append(expected, {actionOf(0x13), actionOf(0x21)});
  for (std::uint32_t channel = 0; channel < 7; ++channel)
    expected.push_back(writeOf(0x212021 + channel, 501 + channel));
  append(expected, {writeOf(0x212047, 77), writeOf(0x112040, 3), writeOf(0x112041, 4)});
  append(expected, profileWrites(Impl::Mcu1Control::VelocityProfile::positioning));
  append(expected, parkMove());
  return expected;
}

class Mcu1LifecycleTest : public ::testing::Test {
 protected:
  void initialise() {
    const auto initialised = bench.control->initialize(configuration, true);
    ASSERT_TRUE(initialised) << ascii(initialised.error());
  }

  /// Waits (bounded) until the condition holds, checking it again whenever the keep-alive task,
  /// which brings the board's state and errors, has sent another frame.
  template <typename Condition>
  bool eventually(Condition condition) {
    for (int round = 0; round < 50 && !condition(); ++round) {
      if (!bench.waitForNextKeepAlive()) return false;
    }
    return condition();
  }

  std::size_t countOf(McuFunctionCode functionCode) const {
    const auto all = bench.requests(true);
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const BoardRequest& request) {
      return request.functionCode == functionCodeNumber(functionCode);
    }));
  }

  Mcu1TestBench bench;
  Mcu1Configuration configuration = TestSupport::simulatedMcu1Configuration();
};

TEST_F(Mcu1LifecycleTest, HardInitialisationSendsTheSequenceInOrder) {
  EXPECT_EQ(bench.control->getState().value(), 0);
  EXPECT_TRUE(bench.requests(true).empty());  // construction sends nothing
  initialise();
  // Decoded requests compare equal only when their bytes do: the board checks every CRC.
  EXPECT_EQ(bench.requests(), hardInitialisation());
  EXPECT_EQ(bench.control->getSettings().serialNumber, "123");
  EXPECT_EQ(bench.control->getBoardSettings().servoScale.led, 1000004u);
  EXPECT_EQ(bench.control->getMaximumHeatfoilTemperature(), 50.0F);
  EXPECT_TRUE(bench.logs.contains(L"Instrument serial number: 123"));
  EXPECT_TRUE(bench.logs.contains(L"Mcu1 firmware version: 4.2.0"));
  EXPECT_TRUE(bench.logs.contains(L"Light engine version: 1.0.1"));
  EXPECT_TRUE(bench.logs.contains(L"Initialized"));
  EXPECT_TRUE(bench.logs.contains(L"Parked"));

  // The keep-alive runs and brings the board's state.
  ASSERT_TRUE(bench.waitForRequests(McuFunctionCode::keepAlive, 1));
  EXPECT_TRUE(eventually([&] { return bench.control->getState().value() == 1; }));
  EXPECT_TRUE(bench.logs.waitFor(L"MCU1 in await command state", 5s));
  EXPECT_TRUE(bench.control->checkAlive());

  // Deleting the control parks (the profile is still in force) and shuts the board down.
  bench.board->recorder().clear();
  bench.deleteControl();
  Requests expected = parkMove();
  expected.push_back(actionOf(0x17));
  EXPECT_EQ(bench.requests(), expected);
}

TEST_F(Mcu1LifecycleTest, DeletingAControlThatNeverInitialisedOnlyShutsDown) {
  bench.deleteControl();
  EXPECT_EQ(bench.requests(true), (Requests{actionOf(0x17)}));
}

// A reset may leave the axes without the velocities written before it, so the park that ends the
// next initialisation must write its profile again.
TEST_F(Mcu1LifecycleTest, SoftInitialisationShutsDownFirstAndForgetsTheProfile) {
  initialise();
  bench.board->recorder().clear();
  const auto initialised = bench.control->initialize(configuration, false);
  ASSERT_TRUE(initialised) << ascii(initialised.error());
  Requests expected = parkMove();
  expected.push_back(actionOf(0x17));
  append(expected, hardInitialisation());
  EXPECT_EQ(bench.requests(), expected);
  EXPECT_TRUE(bench.logs.contains(L"Soft reseting"));
}

TEST_F(Mcu1LifecycleTest, SoftInitialisationWhoseShutdownFailsSendsNoReset) {
  initialise();
  bench.board->addFault(FaultRule::onAction(0x17, Fault::reply(7, 0x03000000), 0));
  bench.board->recorder().clear();
  const auto initialised = bench.control->initialize(configuration, false);
  ASSERT_FALSE(initialised);
  EXPECT_EQ(initialised.error(), L"Execute system shutdown: System in error state");
  EXPECT_EQ(countOf(McuFunctionCode::reset), 0u);
  bench.board->clearFaults();
}

TEST_F(Mcu1LifecycleTest, SilentBoardFailsTheResetAndLeavesTheKeepAliveStopped) {
  auto settings = TestSupport::fastMcu1Settings();
  settings.resetTimeout = Mcu1TestBench::lostReplyTimeout;
  bench.reopen(Mcu1TestBench::replyTimeout, settings);
  initialise();
  ASSERT_TRUE(bench.waitForRequests(McuFunctionCode::keepAlive, 1));
  bench.board->setSilent(true);
  bench.board->recorder().clear();
  const auto initialised = bench.control->initialize(configuration, true);
  ASSERT_FALSE(initialised);
  EXPECT_EQ(initialised.error(), timeoutText);
  EXPECT_EQ(countOf(McuFunctionCode::reset), 2u);  // the reset and its one repeat
  EXPECT_TRUE(bench.logs.contains(L"Gogo gadgeto retry reset"));

  // For several keep-alive intervals, nothing but the two resets since the first one. (A
  // keep-alive may have gone out before it: the task is stopped just before the reset.)
  EXPECT_FALSE(bench.waitForRequests(McuFunctionCode::keepAlive, countOf(McuFunctionCode::keepAlive) + 1,
                                     4 * settings.keepAliveInterval));
  const auto sent = bench.requests(true);
  const auto firstReset = std::find(sent.begin(), sent.end(), resetRequest);
  EXPECT_EQ(Requests(firstReset, sent.end()), (Requests{resetRequest, resetRequest}));
  bench.board->setSilent(false);
}

struct SerialNumberCase {
  const char* configured;
  std::uint32_t board;
  const wchar_t* error;  // empty: they match
};

TEST_F(Mcu1LifecycleTest, SerialNumbersAreComparedAsDecimalNumbers) {
  const SerialNumberCase cases[] = {
      {"00123", 123, L""},
      {" 123 rev B", 123, L""},
      {"124", 123, L"Calibration file SN doesn't match Mcu1 SN : 124 != 123"},
      {"123", 0, L"Calibration file SN doesn't match Mcu1 SN : 123 != 0"},
  };
  for (const SerialNumberCase& c : cases) {
    SCOPED_TRACE(c.configured);
    bench.board->setObjectValue(0x513012, c.board);
    configuration.scan.serialNumber = c.configured;
    const auto initialised = bench.control->initialize(configuration, true);
    if (*c.error == L'\0') {
      EXPECT_TRUE(initialised) << ascii(initialised.error());
    } else {
      ASSERT_FALSE(initialised);
      EXPECT_EQ(initialised.error(), c.error);
    }
  }
}

// Text without digits used to read as 0 and so matched a board whose serial number is 0.
TEST_F(Mcu1LifecycleTest, SerialNumbersWithoutDigitsNeverMatch) {
  bench.board->setObjectValue(0x513012, 0);
  for (const char* configured : {"abc", ""}) {
    configuration.scan.serialNumber = configured;
    const auto initialised = bench.control->initialize(configuration, true);
    ASSERT_FALSE(initialised);
    EXPECT_EQ(initialised.error(),
              L"Calibration file SN doesn't match Mcu1 SN : " +
                  std::wstring(configured, configured + std::char_traits<char>::length(configured)) + L" != 0");
  }
  // The mismatching configuration was never stored.
  EXPECT_EQ(bench.control->getMaximumHeatfoilTemperature(), 0.0F);
}

struct SystemErrorCase {
  std::uint16_t bits;
  const wchar_t* text;
};

TEST_F(Mcu1LifecycleTest, KeepAliveErrorBitsReachErrorOccurredAndCheckAlive) {
  initialise();
  const SystemErrorCase cases[] = {
      {0x0082, L"System 11 (action handler) in error state, System 41 (inclination sensor handler) in error state, "},
      {0x0100, L"System 51 (NV-memory handler) in error state"},
      {0x01FF,
       L"System 11 (action handler) in error state, System 21 (light engine handler) in error state, "
       L"System 31 (axis 1 handler) in error state, System 32 (axis 2 handler) in error state, "
       L"System 33 (axis 3 handler) in error state, System 34 (axis 4 handler) in error state, "
       L"System 41 (inclination sensor handler) in error state, System 51 (NV-memory handler) in error state"},
  };
  for (const SystemErrorCase& c : cases) {
    SCOPED_TRACE(c.bits);
    bench.board->setSystemErrors(c.bits);
    ASSERT_TRUE(eventually([&] {
      const auto errors = bench.signals->events(SignalRecorder::Kind::errorOccurred);
      return !errors.empty() && errors.back().text == c.text;
    }));
    const auto alive = bench.control->checkAlive();
    ASSERT_FALSE(alive);
    EXPECT_EQ(alive.error(), c.text);
    // The bits are reported again with every keep-alive reply while they are set.
    const std::size_t reported = bench.signals->events().size();
    EXPECT_TRUE(bench.signals->waitFor(reported + 1));
  }
  // A clean reply clears the stored error; bit 0 of byte 5 carries nothing.
  bench.board->setSystemErrors(0x0001);
  EXPECT_TRUE(eventually([&] { return bench.control->checkAlive().has_value(); }));
}

// Nothing stored the keep-alive task's failures, so checkAlive could never fail.
TEST_F(Mcu1LifecycleTest, KeepAliveFailureMakesCheckAliveFail) {
  bench.reopen(Mcu1TestBench::lostReplyTimeout);
  initialise();
  FaultRule lost;
  lost.match.functionCode = functionCodeNumber(McuFunctionCode::keepAlive);
  lost.occurrence = 0;
  lost.fault = Fault::noReply();
  bench.board->addFault(lost);
  ASSERT_TRUE(eventually([&] { return !bench.control->checkAlive(); }));
  EXPECT_EQ(bench.control->checkAlive().error(), timeoutText);
  // The keep-alive task stores the failure before it emits it.
  ASSERT_TRUE(eventually([&] { return !bench.signals->events(SignalRecorder::Kind::errorOccurred).empty(); }));
  const auto errors = bench.signals->events(SignalRecorder::Kind::errorOccurred);
  EXPECT_EQ(errors.front().text, timeoutText);
  EXPECT_NE(errors.front().thread, std::this_thread::get_id());

  bench.board->clearFaults();
  EXPECT_TRUE(eventually([&] { return bench.control->checkAlive().has_value(); }));
}

TEST_F(Mcu1LifecycleTest, StatesOutsideTheTableAreKeptAsTheyCame) {
  initialise();
  bench.board->setState(3);
  EXPECT_TRUE(eventually([&] { return bench.control->getState().value() == 3; }));
  bench.board->setState(100);
  EXPECT_TRUE(eventually([&] { return bench.control->getState().value() == 100; }));
  EXPECT_TRUE(bench.logs.waitFor(L"MCU1 in position hold state", 5s));
}

TEST_F(Mcu1LifecycleTest, LockSkipsTheNextParkAndHomingBringsItBack) {
  initialise();
  ASSERT_TRUE(bench.control->lock());
  bench.board->recorder().clear();
  const auto initialised = bench.control->initialize(configuration, false);
  ASSERT_TRUE(initialised) << ascii(initialised.error());
  const auto sent = bench.requests();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], actionOf(0x17));  // no park before the shut-down
  EXPECT_EQ(sent[1], resetRequest);

  // The initialisation homed, so the shut-down of the deletion parks again.
  bench.board->recorder().clear();
  bench.deleteControl();
  Requests expected = parkMove();
  expected.push_back(actionOf(0x17));
  EXPECT_EQ(bench.requests(), expected);
}

// The two bits of axis i used to be bits i and i + 1, so neighbouring axes read each other's state.
TEST_F(Mcu1LifecycleTest, SolenoidStatesOfNeighbouringAxesDoNotOverlap) {
  initialise();
  bench.board->setActionBehaviour(0x14, Sim::SimulatedMcu1Board::ActionBehaviour::failing(0x79));
  // Axis 0 locked (10), axis 1 unlocked (01), axis 2 unknown (00), axis 3 no state (11).
  bench.board->setObjectValue(0x113080, 0xC6000000);
  const auto locked = bench.control->lock();
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), L"Failed to move solenoids: axis 0 locked, axis 1 unlocked, axis 2 lock state unknow, ");
  EXPECT_TRUE(bench.logs.contains(L"Execute lockingLocking unsuccessful"));
}

TEST(Mcu1KeepAliveTest, NoKeepAliveWhileOtherFramesFlow) {
  auto settings = TestSupport::fastMcu1Settings();
  // Far longer than the gaps between the reads below, however slowly they go.
  settings.keepAliveInterval = 1s;
  Mcu1TestBench bench(Mcu1TestBench::Mode::implementation, settings);
  bench.impl->startKeepAlive();
  for (int i = 0; i < 15; ++i) {
    ASSERT_TRUE(bench.impl->getSerialNumber());
    std::this_thread::sleep_for(20ms);  // the pace of the traffic, not a wait
  }
  const auto sent = bench.requests(true);
  EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](const BoardRequest& request) {
    return request.functionCode == functionCodeNumber(McuFunctionCode::keepAlive);
  }));
  // Once the line is quiet, the keep-alive goes out.
  EXPECT_TRUE(bench.waitForRequests(McuFunctionCode::keepAlive, 1));
  bench.impl->stopKeepAliveTask();
}

}  // namespace
}  // namespace Ondara::LibKelvoController
