/*
 * Checks the MCU1 implementation's measurement reads against a simulated board. Each test sets
 * object values or faults on the board, calls one measuring method, and compares the value or
 * error text it returns, and sometimes the exact requests the board received. The fixture stores a
 * configuration with roll and pitch zeros before each test, so inclination results are differences
 * from those zeros. Tests that expect a lost reply first reopen the bench with the short
 * lost-reply timeout. The heatfoil check goes through the public control instead.
 */
#include "Mcu1TestBench.h"
#include "PortTestSupport.h"

#include <gtest/gtest.h>

#include <future>

namespace Ondara::LibKelvoController {
namespace {

using namespace std::chrono_literals;
using Sim::Fault;
using Sim::FaultRule;
using TestSupport::actionOf;
using TestSupport::ascii;
using TestSupport::BoardRequest;
using TestSupport::Mcu1TestBench;
using TestSupport::readOf;
using Requests = std::vector<BoardRequest>;

using TestSupport::timeoutText;

/// The implementation on the simulated board, with the simulated configuration stored.
class Mcu1MeasurementsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A roll zero of 50 and a pitch zero of -20 make each axis's own subtraction visible. The
    // implementation uses them only once storeConfiguration has been called.
    configuration.board.sensorAngleZero = {50, -20};
    bench.impl->storeConfiguration(configuration);
  }

  Mcu1TestBench bench{Mcu1TestBench::Mode::implementation};
  Mcu1Configuration configuration = TestSupport::simulatedMcu1Configuration();
};

TEST_F(Mcu1MeasurementsTest, InclinationSubtractsEachAxisItsOwnZero) {
  struct Case {
    std::uint32_t roll;
    std::uint32_t pitch;
    double expectedRoll;
    double expectedPitch;
  };
  // Raw values are 32-bit words from 0x413011 (roll) and 0x413012 (pitch), and the zero-corrected
  // difference is scaled by 1e-6. Case one: roll 150-50=100 gives 1e-4; pitch 0xFFFFFF9C-20 is
  // -120 as a signed word, and -120-(-20)=-100 gives -1e-4. Case three: 0x80000000-50 wraps to the
  // positive 0x7FFFFFCE, taken through float, while pitch 0-(-20)=20 gives 2e-5.
  const Case cases[] = {
      {150, 0xFFFFFF9C - 20, 1e-4, -1e-4},  // raw 100 above the roll zero, raw -100 against the pitch zero
      {50, static_cast<std::uint32_t>(-20), 0.0, 0.0},
      {0x80000000, 0, static_cast<double>(static_cast<float>(static_cast<std::int32_t>(0x80000000U - 50U)) * 1e-6F),
       2e-5},  // the difference wraps like the board's 32-bit numbers
  };
  for (const Case& c : cases) {
    bench.board->setObjectValue(0x413011, c.roll);
    bench.board->setObjectValue(0x413012, c.pitch);
    // Clearing the recorder each round leaves only this measurement's requests: action 0x25, then
    // roll, then pitch.
    bench.board->recorder().clear();
    const auto tilt = bench.impl->measureInclination();
    ASSERT_TRUE(tilt) << ascii(tilt.error());
    EXPECT_NEAR(tilt->roll, c.expectedRoll, 1e-10);
    EXPECT_NEAR(tilt->pitch, c.expectedPitch, 1e-10);
    EXPECT_EQ(bench.requests(), (Requests{actionOf(0x25), readOf(0x413011), readOf(0x413012)}));
  }
}

TEST_F(Mcu1MeasurementsTest, LostRollReadGivesItsDescription) {
  // The reopened implementation needs the configuration stored again. The lost reply's error
  // starts with the step that failed, followed by the port's timeout text.
  bench.reopen(Mcu1TestBench::lostReplyTimeout);
  bench.impl->storeConfiguration(configuration);
  bench.board->addFault(FaultRule::on(McuFunctionCode::read, 0x413011, Fault::noReply(), 0));
  const auto tilt = bench.impl->measureInclination();
  ASSERT_FALSE(tilt);
  EXPECT_EQ(tilt.error(), L"Reading roll: " + timeoutText);
}

TEST_F(Mcu1MeasurementsTest, LifetimeTotalsAreUpdatedThenReadInOrder) {
  for (std::uint32_t led = 0; led < 7; ++led) bench.board->setObjectValue(0x513121 + led, 1000 + led);
  // The axis totals sit near the top of the 32-bit range, so any narrowing or sign change would
  // show.
  for (std::uint32_t axis = 0; axis < 4; ++axis) bench.board->setObjectValue(0x513131 + axis, 0xFFFFFF00 + axis);
  const auto totals = bench.impl->getLifetimeTotals();
  ASSERT_TRUE(totals) << ascii(totals.error());
  EXPECT_EQ(totals->ledOnTime, (std::array<std::uint32_t, 7>{1000, 1001, 1002, 1003, 1004, 1005, 1006}));
  EXPECT_EQ(totals->axisDistance, (std::array<std::uint32_t, 4>{0xFFFFFF00, 0xFFFFFF01, 0xFFFFFF02, 0xFFFFFF03}));
  // The update action 0x26 comes before any read, and the reads follow in address order, LEDs
  // first, then axes.
  Requests expected{actionOf(0x26)};
  for (std::uint32_t led = 0; led < 7; ++led) expected.push_back(readOf(0x513121 + led));
  for (std::uint32_t axis = 0; axis < 4; ++axis) expected.push_back(readOf(0x513131 + axis));
  EXPECT_EQ(bench.requests(), expected);
}

TEST_F(Mcu1MeasurementsTest, LifetimeTotalsStopAtTheFirstFailure) {
  bench.board->setActionBehaviour(0x26, Sim::SimulatedMcu1Board::ActionBehaviour::failing(0x76));
  const auto updated = bench.impl->getLifetimeTotals();
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error(), L"Update lifetime values: Life time update overflow");
  EXPECT_EQ(bench.requests(), (Requests{actionOf(0x26), actionOf(0x26)}));  // refused twice, nothing read

  bench.board->setActionBehaviour(0x26, {});
  // 0x513123 is LED 2 counting from 0x513121, so reading stops there: no axis address from
  // 0x513131 up is ever requested.
  bench.board->addFault(FaultRule::on(McuFunctionCode::read, 0x513123, Fault::reply(7, 0x31000000), 0));
  bench.board->recorder().clear();
  const auto read = bench.impl->getLifetimeTotals();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), L"Failed to read total led 2 time: Timeout or too many tries");
  for (const BoardRequest& request : bench.requests()) EXPECT_LT(request.address, 0x513131u) << request;
}

TEST_F(Mcu1MeasurementsTest, SerialNumberIsDecimalText) {
  for (const auto& [value, text] :
       {std::pair<std::uint32_t, const wchar_t*>{1234, L"1234"}, {0, L"0"}, {4000000000U, L"4000000000"}}) {
    bench.board->setObjectValue(0x513012, value);
    EXPECT_EQ(bench.impl->getSerialNumber().value(), text);
  }
}

TEST_F(Mcu1MeasurementsTest, FirmwareVersionNeedsFourBytesEach) {
  // Only the major part at 0x110100 is set; minor and patch keep the bench board's values, giving
  // 12.2.0.
  bench.board->setObjectValue(0x110100, 12);
  EXPECT_EQ(bench.impl->getFirmwareVersion().value(), L"12.2.0");
  const std::pair<std::uint32_t, const wchar_t*> parts[] = {{0x110100, L"Failed to get major firmware version"},
                                                            {0x110101, L"Failed to get minor firmware version"},
                                                            {0x110102, L"Failed to get patch firmware version"}};
  for (const auto& [address, text] : parts) {
    // Earlier faults are cleared each round so that only one part's read is spoiled, and each part
    // fails with its own message.
    bench.board->clearFaults();
    bench.board->addFault(FaultRule::on(McuFunctionCode::read, address, Fault::reply(2), 0));
    const auto version = bench.impl->getFirmwareVersion();
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error(), text);
  }
}

TEST_F(Mcu1MeasurementsTest, HeatsinkTemperatureIsInTenthsOfADegree) {
  // The object at 0x213109 holds tenths of a degree, so 375 becomes 37.5.
  bench.board->setObjectValue(0x213109, 375);
  EXPECT_EQ(bench.impl->getHeatsinkTemperature().value(), 37.5F);
  bench.reopen(Mcu1TestBench::lostReplyTimeout);
  bench.impl->storeConfiguration(configuration);
  bench.board->addFault(FaultRule::on(McuFunctionCode::read, 0x213109, Fault::noReply(), 0));
  const auto lost = bench.impl->getHeatsinkTemperature();
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), L"Reading light engine heatsink temperature: " + timeoutText);
}

struct HeatfoilCase {
  std::uint32_t raw;
  std::optional<HeatfoilCheckError::Kind> kind;  // empty: the check passes
  const wchar_t* message;
};

// The heatfoil check reads the same object, 0x213109, as the heatsink temperature. It passes only
// when the reading lies strictly inside a band whose top is the configured maximum, 50.0 after
// initialise.
TEST(Mcu1HeatfoilTest, CheckPassesOnlyStrictlyInsideTheBand) {
  Mcu1TestBench bench;
  // Before an initialisation the maximum is 0: nothing passes.
  bench.board->setObjectValue(0x213109, 400);
  const auto early = bench.control->checkHeatfoilTemperature();
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().kind, HeatfoilCheckError::notStable);
  EXPECT_EQ(early.error().message, L"Heatfoil temperature 40.000000\u00b0C");

  const auto initialised = bench.control->initialize(TestSupport::simulatedMcu1Configuration(), true);
  ASSERT_TRUE(initialised) << ascii(initialised.error());
  ASSERT_EQ(bench.control->getMaximumHeatfoilTemperature(), 50.0F);
  // 370 (37.0) and 500 (50.0) fail at the edges, while 375 and 499 pass. 523 becomes 52.3F, which
  // prints with six decimals as 52.299999 because the nearest float lies just below 52.3.
  const HeatfoilCase cases[] = {
      {375, std::nullopt, L""},
      {499, std::nullopt, L""},
      {370, HeatfoilCheckError::notStable, L"Heatfoil temperature 37.000000\u00b0C"},
      {500, HeatfoilCheckError::notStable, L"Heatfoil temperature 50.000000\u00b0C"},
      {523, HeatfoilCheckError::notStable, L"Heatfoil temperature 52.299999\u00b0C"},
  };
  for (const HeatfoilCase& c : cases) {
    SCOPED_TRACE(c.raw);
    bench.board->setObjectValue(0x213109, c.raw);
    const auto checked = bench.control->checkHeatfoilTemperature();
    if (!c.kind) {
      EXPECT_TRUE(checked) << ascii(checked.error().message);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().kind, *c.kind);
      EXPECT_EQ(checked.error().message, c.message);
    }
  }

  // A read that gets no reply fails the check.
  bench.reopen(Mcu1TestBench::lostReplyTimeout);
  // A read with no reply gives the failure kind rather than notStable, and carries the read's own
  // error text.
  bench.board->addFault(FaultRule::on(McuFunctionCode::read, 0x213109, Fault::noReply(), 0));
  const auto lost = bench.control->checkHeatfoilTemperature();
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind, HeatfoilCheckError::failure);
  EXPECT_EQ(lost.error().message, L"Reading light engine heatsink temperature: " + timeoutText);
  bench.board->clearFaults();
}

TEST_F(Mcu1MeasurementsTest, TwoThreadsReadingObjectsNeverReceiveEachOthersValues) {
  // The serial number's reply comes while the temperature read, sent later from another thread,
  // still waits for its own: both requests carry the read function code, so the port alone
  // cannot tell which of them a reply answers.
  bench.board->setObjectValue(0x513012, 123);
  bench.board->setObjectValue(0x213109, 415);
  bench.board->addFault(FaultRule::on(McuFunctionCode::read, 0x513012, Fault::delay(60ms), 0));
  bench.board->addFault(FaultRule::on(McuFunctionCode::read, 0x213109, Fault::delay(120ms), 0));
  // waitForRequests holds the second thread back until the serial number's read has been sent,
  // which fixes the order of the two requests. The three rounds repeat the overlap because a
  // mix-up of replies can depend on timing.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    bench.board->recorder().clear();
    auto serialNumber = std::async(std::launch::async, [this] { return bench.impl->getSerialNumber(); });
    ASSERT_TRUE(bench.waitForRequests(McuFunctionCode::read, 1));
    auto temperature = std::async(std::launch::async, [this] { return bench.impl->getHeatsinkTemperature(); });
    const auto number = serialNumber.get();
    const auto degrees = temperature.get();
    ASSERT_TRUE(number) << ascii(number.error());
    ASSERT_TRUE(degrees) << ascii(degrees.error());
    EXPECT_EQ(*number, L"123");
    EXPECT_FLOAT_EQ(*degrees, 41.5F);
  }
}

}  // namespace
}  // namespace Ondara::LibKelvoController
