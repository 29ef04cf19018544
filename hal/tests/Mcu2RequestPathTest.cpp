#include <gtest/gtest.h>

#include <algorithm>

#include "LogCapture.h"
#include "Mcu2TestBench.h"
#include "hal/Mcu2HardwareControl.h"

namespace Ondara::LibKelvoController {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Sim::Fault;
using Sim::FaultRule;
using TestSupport::ascii;
using TestSupport::errorOf;
using TestSupport::Mcu2TestBench;

using TestSupport::timeoutText;
constexpr std::uint32_t fanSpeed0 = 0x10;

class Mcu2RequestPathTest : public ::testing::Test {
 protected:
  Mcu2TestBench bench;
};

struct DecodingCase {
  Fault fault;
  std::wstring error;
};

TEST_F(Mcu2RequestPathTest, EveryFailedReplyIsDecodedToItsTextAfterOneRepeat) {
  const DecodingCase cases[] = {
      {Fault::reply(3), L"Returned a SuccessWithMessage with wrong function code"},
      {Fault::reply(7, 0x05000000), L"Unexpected data with the NoSuccessWithData: 5"},
      {Fault::reply(8), L"No success without message"},
      {Fault::reply(9, 0x12345678), L"Unexpected message with the NoSuccessWithMessage: 0x00003412"},
      {Fault::reply(15, 0, false), L"COM Error"},
      {Fault::reply(0), L"Success code unknow: 0"},
      {Fault::reply(4), L"Success code unknow: 4"},
      {Fault::reply(12), L"Success code unknow: 12"},
      {Fault::reply(13), L"Success code unknow: 13"},
      {Fault::reply(14), L"Success code unknow: 14"},
  };
  for (const DecodingCase& test : cases) {
    bench.board->clearFaults();
    bench.board->recorder().clear();
    bench.board->addFault(FaultRule::on(McuFunctionCode::read, fanSpeed0, test.fault, 0));
    EXPECT_EQ(errorOf(bench.control->readFanSpeed(0)), L"Failed to read fan speed: " + test.error);
    // One repeat after the failure, and no third attempt.
    EXPECT_EQ(bench.requests(McuFunctionCode::read).size(), 2U) << ascii(test.error);
  }
}

TEST(Mcu2RequestTimeoutTest, UnansweredRequestEndsWithTheTimeoutTextAfterOneRepeat) {
  Mcu2TestBench bench(TestSupport::fastMcu2Settings(), {}, TestSupport::fastPortSettings(),
                      Mcu2TestBench::unansweredTimeout);
  bench.board->addFault(FaultRule::on(McuFunctionCode::read, fanSpeed0, Fault::noReply(), 0));
  EXPECT_EQ(errorOf(bench.control->readFanSpeed(0)), L"Failed to read fan speed: " + timeoutText);
  // The driver gives up on a frame whether or not the board has taken it in yet; a request that
  // the board answers shows that it has taken in everything before.
  EXPECT_TRUE(bench.control->getStatus());
  EXPECT_EQ(bench.commands(McuFunctionCode::read), (std::vector<std::uint32_t>{fanSpeed0, fanSpeed0, 0x01}));
}

TEST_F(Mcu2RequestPathTest, ReplyWithWrongChecksumIsAChecksumError) {
  bench.board->addFault(FaultRule::on(McuFunctionCode::read, fanSpeed0, Fault::badCrc(), 0));
  const auto error = errorOf(bench.control->readFanSpeed(0));
  EXPECT_EQ(error.rfind(L"Failed to read fan speed: Wrong checksum", 0), 0U) << ascii(error);
}

TEST_F(Mcu2RequestPathTest, FaultOnTheFirstAttemptOnlyIsRecoveredWithTheLogLines) {
  TestSupport::LogCapture log;
  bench.board->setFanSpeed(1, 42);
  bench.board->addFault(FaultRule::on(McuFunctionCode::read, fanSpeed0 + 1, Fault::reply(8), 1));
  const auto speed = bench.control->readFanSpeed(1);
  ASSERT_TRUE(speed) << ascii(speed.error());
  EXPECT_EQ(*speed, 42);

  std::vector<std::pair<std::wstring, LibUtils::Log::severity_level>> recovery;
  for (const auto& record : log.records()) {
    if (record.channel == LibUtils::Log::mcu2) recovery.emplace_back(record.message, record.severity);
  }
  const std::vector<std::pair<std::wstring, LibUtils::Log::severity_level>> expected{
      {L"No success without message", LibUtils::Log::error},
      {L"Frame error,  trying to recover", LibUtils::Log::warn},
      {L"Flushed successfully", LibUtils::Log::info},
      {L"Gogo gadgeto retry", LibUtils::Log::warn}};
  EXPECT_EQ(recovery, expected);
}

// The flood had to be read within the 30 ms flush of the fast settings; under load the I/O thread,
// which reads one byte at a time, took longer and the flush succeeded. A flush fails as soon as
// 1000 bytes have come, so a long flush window costs nothing here. The flood is exactly that
// much: bytes left over would spoil the frames after it (the LEDs switched off at the end) and
// make them wait out a flush of their own.
TEST(Mcu2RequestPathFloodTest, FailedFlushIsLoggedAndTheRepeatStillGoesOut) {
  TestSupport::LogCapture log;
  auto settings = TestSupport::fastMcu2Settings();
  settings.recoveryFlush = 10s;
  Mcu2TestBench bench(settings);
  Fault flood = Fault::unsolicited(Bytes(1000, 0x55), 1ms);
  bench.board->addFault(FaultRule::on(McuFunctionCode::read, fanSpeed0, Fault::badCrc(), 1));
  bench.board->addFault(FaultRule::on(McuFunctionCode::read, fanSpeed0, flood, 1));
  (void)bench.control->readFanSpeed(0);
  EXPECT_TRUE(log.contains(L"Flushed failed: "));
  EXPECT_TRUE(bench.board->recorder().waitUntil(
      [](const auto& entries) {
        return std::count_if(entries.begin(), entries.end(),
                             [](const auto& entry) { return entry.bytes.size() == 10 && entry.bytes[0] == 0x60; }) == 2;
      },
      5s));
}

TEST_F(Mcu2RequestPathTest, ByteWriteSendsTheByteZeroExtendedInTheLastValueByte) {
  ASSERT_TRUE(bench.control->setFanSpeed(0x2A, 0));
  const auto frames = bench.requests(McuFunctionCode::write);
  ASSERT_EQ(frames.size(), 1U);
  EXPECT_EQ(Bytes(frames[0].begin(), frames[0].begin() + 8), (Bytes{0x70, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x2A}));
  EXPECT_EQ(bench.board->fanSpeed(0), 0x2A);
}

TEST_F(Mcu2RequestPathTest, ReplyWithoutDataIsNoValue) {
  // Reads whose value matters fail rather than turn a missing value into 0.
  bench.board->addFault(
      FaultRule{{functionCodeNumber(McuFunctionCode::read), std::nullopt, std::nullopt}, 0, Fault::reply(2)});
  EXPECT_EQ(errorOf(bench.control->readFanSpeed(0)), L"Failed to read fan speed: No data in the reply");
  EXPECT_EQ(errorOf(bench.control->getFirmwareVersion()), L"No data in the reply");
  EXPECT_EQ(errorOf(bench.control->getSerialNumber()), L"No data in the reply");
  EXPECT_EQ(errorOf(bench.control->readEeprom(0, 1)), L"No data in the reply");
  const auto temperatures = bench.control->readTemperatures();
  for (std::size_t sensor = 0; sensor < temperatures.size(); ++sensor) {
    EXPECT_EQ(errorOf(temperatures[sensor]),
              L"Reading temperature sensor " + std::to_wstring(sensor) + L" failed:No data in the reply");
  }
  // A reply without data to the status read counts as not ready.
  EXPECT_EQ(errorOf(bench.control->getStatus()), L"mcu2 not ready");
}

TEST_F(Mcu2RequestPathTest, ClosedLineGivesErrorTexts) {
  bench.board->addFault(FaultRule::on(McuFunctionCode::read, 0x01, Fault::closeLine()));
  const auto status = bench.control->getStatus();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().rfind(L"Status Message error: ", 0), 0U) << ascii(status.error());
  EXPECT_FALSE(bench.control->setLed(LedCommand{2, 0xBB}));
  EXPECT_FALSE(bench.control->readBarcode());
  EXPECT_FALSE(bench.control->configureBarcodeScanner("config"));
}

}  // namespace
}  // namespace Ondara::LibKelvoController
