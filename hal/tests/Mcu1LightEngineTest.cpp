/*
 * Tests the Mcu1 implementation's light-engine paths against the simulated board: the firmware
 * version check, the text for each light-engine error code, and the LED measurement. The
 * measurement starts a board action and then reads back each LED's lux and current and a
 * temperature. Board objects are preset with setObjectValue so decoded values can be checked
 * against their raw numbers. Faults on a read or on the action show how failures and repeats
 * appear in the request list and the error texts.
 */
#include "Mcu1TestBench.h"
#include "PortTestSupport.h"

#include <gtest/gtest.h>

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
using TestSupport::writeOf;
using Requests = std::vector<BoardRequest>;

using TestSupport::timeoutText;

class Mcu1LightEngineTest : public ::testing::Test {
 protected:
  Mcu1TestBench bench{Mcu1TestBench::Mode::implementation};
};

TEST_F(Mcu1LightEngineTest, VersionIsTakenFromValueBytesTwoToFour) {
  // The top byte of the value is ignored and the next three bytes give the version parts in order,
  // so 0x00010000 reads 1.0.0, which is below the required 1.0.1, and 0x00020000 logs 2.0.0.
  const std::pair<std::uint32_t, const wchar_t*> cases[] = {
      {0x00010001, L""},
      {0xFF010001, L""},  // the first value byte is not part of the version
      {0x00020000, L""},
      {0x00010000, L"Version no matching the requirement: 1.0.0 < 1.0.1"},
  };
  for (const auto& [value, error] : cases) {
    bench.board->setObjectValue(0x213103, value);
    const auto checked = bench.impl->checkLightEngineVersion();
    if (*error == L'\0') {
      EXPECT_TRUE(checked) << ascii(checked.error());
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), error);
    }
  }
  EXPECT_TRUE(bench.logs.contains(L"Light engine version: 2.0.0"));

  // A faulty reply to the version read fails with its own message instead of a version mismatch.
  bench.board->addFault(FaultRule::on(McuFunctionCode::read, 0x213103, Fault::reply(2), 0));
  const auto empty = bench.impl->checkLightEngineVersion();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), L"Failed to get light engine firmware version");
}

TEST_F(Mcu1LightEngineTest, EachErrorCodeHasItsText) {
  // Both raw readings are scaled by 0.1: 520 becomes the 52 °C heatsink text and 240 becomes the
  // 24 V input voltage text.
  bench.board->setObjectValue(0x213109, 520);
  bench.board->setObjectValue(0x213113, 240);
  // Only a code with exactly one bit set names an error; 0, 12 (4 + 8) and 3 (1 + 2) all give
  // empty text.
  const std::pair<std::uint8_t, const wchar_t*> cases[] = {
      {1, L"LED current out of range, "},
      {2, L"LED voltage out of range, "},
      {4, L"Input voltage out of range: 24.000000 V, "},
      {8, L"Heatsink temperature out of range: 52.000000 \u00b0C, "},
      {16, L"Flash out of flash window, "},
      {32, L"Flashing aborted "},
      {64, L"Camera not ready "},
      {128, L"LED timed out "},
      {0, L""},
      {12, L""},  // several errors at once name none
      {3, L""},
  };
  for (const auto& [code, text] : cases) {
    EXPECT_EQ(bench.impl->describeLightEngineError({code, 0, 0, 0}), text) << int(code);
  }
  bench.board->setObjectValue(0x213109, 523);
  // A raw value of 523 prints as 52.299999 because the scaled value is a float.
  EXPECT_EQ(bench.impl->describeLightEngineError({8, 0, 0, 0}),
            L"Heatsink temperature out of range: 52.299999 \u00b0C, ");

  // A failed reading stands where the value would.
  bench.reopen(Mcu1TestBench::lostReplyTimeout);
  // When the voltage read gets no reply, its error text takes the place of the value in the
  // message.
  bench.board->addFault(FaultRule::on(McuFunctionCode::read, 0x213113, Fault::noReply(), 0));
  EXPECT_EQ(bench.impl->describeLightEngineError({4, 0, 0, 0}),
            L"Input voltage out of range: Reading light engine input voltage: " + timeoutText + L", ");
}

Requests measurementRequests() {
  // The two setup writes and the action come first. Then, for each of the six LEDs, the lux and
  // current reads alternate, and the temperature read comes last.
  Requests expected = {writeOf(0x112051, 63), writeOf(0x112052, 100), actionOf(0x23)};
  for (std::uint32_t channel = 0; channel < 6; ++channel) {
    expected.push_back(readOf(0x113011 + channel));
    expected.push_back(readOf(0x113031 + channel));
  }
  expected.push_back(readOf(0x113020));
  return expected;
}

TEST_F(Mcu1LightEngineTest, MeasurementReadsEveryLedAfterTheAction) {
  for (std::uint32_t channel = 0; channel < 6; ++channel) {
    bench.board->setObjectValue(0x113011 + channel, 123456 + channel);
    bench.board->setObjectValue(0x113031 + channel, 350 + channel);
  }
  bench.board->setObjectValue(0x113020, 315);
  const auto measured = bench.impl->measureLeds();
  ASSERT_TRUE(measured) << ascii(measured.error());
  for (std::uint32_t channel = 0; channel < 6; ++channel) {
    // Lux is the raw value times 0.01 and current in amperes is the raw value times 0.001, so
    // 123456 gives about 1234.56 lux, logged as 1234.559937. The raw temperature 315 becomes 31.5
    // °C.
    EXPECT_EQ(measured->lux[channel], static_cast<float>(123456 + channel) * 0.01F);
    EXPECT_EQ(measured->currentA[channel], static_cast<float>(350 + channel) * 0.001F);
  }
  EXPECT_NEAR(measured->lux[0], 1234.56, 1e-3);
  EXPECT_NEAR(measured->currentA[0], 0.35, 1e-6);
  EXPECT_EQ(measured->temperatureC, 31.5F);
  EXPECT_EQ(bench.requests(), measurementRequests());
  EXPECT_TRUE(bench.logs.contains(L"LED 0 measure: 1234.559937 Lux"));
  EXPECT_TRUE(bench.logs.contains(L"Temperature before measurement: 31.500000 \u00b0C"));
}

TEST(Mcu1LedMeasurementTest, LostActionIsRepeatedOnceWithTheWholeAttempt) {
  auto settings = TestSupport::fastMcu1Settings();
  settings.ledMeasurementTimeout = Mcu1TestBench::lostReplyTimeout;
  Mcu1TestBench bench(Mcu1TestBench::Mode::implementation, settings);
  // Losing the action's reply is not repeated on its own; the whole attempt, writes and action
  // included, runs once more and succeeds, and the failure is logged as retried.
  bench.board->addFault(FaultRule::onAction(0x23, Fault::noReply()));
  const auto measured = bench.impl->measureLeds();
  ASSERT_TRUE(measured) << ascii(measured.error());
  Requests expected = {writeOf(0x112051, 63), writeOf(0x112052, 100), actionOf(0x23)};  // no repeat of its own
  const Requests whole = measurementRequests();
  expected.insert(expected.end(), whole.begin(), whole.end());
  EXPECT_EQ(bench.requests(), expected);
  EXPECT_TRUE(bench.logs.contains(L"Failed to measure led: Led measurement: " + timeoutText + L", retrying"));

  // Object 0x113033 is LED 2's current, which the error text names as "2".
  bench.board->addFault(FaultRule::on(McuFunctionCode::read, 0x113033, Fault::reply(7, 0x31000000), 0));
  const auto failed = bench.impl->measureLeds();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), L"measured LED current: 2 Timeout or too many tries");
}

}  // namespace
}  // namespace Ondara::LibKelvoController
