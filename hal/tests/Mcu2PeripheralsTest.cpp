/*
 * Checks the MCU2 driver's peripheral calls (status, LEDs, fans, temperatures, EEPROM, firmware
 * version, serial number, user role, flash) against the bench's simulated board. Each test calls
 * the control object, then compares the board's state, the frames the bench recorded and the
 * returned error texts. Fault rules keyed on function code and command make chosen requests fail,
 * and clearFaults drops them. The fixture's writes() turns the recorded write frames into command
 * and value pairs, so a test can check what was sent and in which order.
 */
#include <gtest/gtest.h>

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

/// The value field of a write frame.
std::uint32_t valueOf(const Bytes& frame) {
  // Reads bytes 4 to 7 as one big-endian word, so bytes 00 00 00 BB give 0xBB; the frame must hold
  // at least eight bytes.
  return static_cast<std::uint32_t>(frame[4]) << 24 | static_cast<std::uint32_t>(frame[5]) << 16 |
         static_cast<std::uint32_t>(frame[6]) << 8 | frame[7];
}

class Mcu2PeripheralsTest : public ::testing::Test {
 protected:
  // Keeps the order in which the board received the writes, so comparisons also check sequence.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> writes() const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sent;
    for (const auto& frame : bench.requests(McuFunctionCode::write))
      sent.emplace_back(TestSupport::commandOf(frame), valueOf(frame));
    return sent;
  }

  Mcu2TestBench bench;
};

TEST_F(Mcu2PeripheralsTest, StatusTextsFollowTheStatusByte) {
  const std::pair<std::uint8_t, std::wstring> cases[] = {
      {0, L"mcu2 not ready"},
      {2, L"mcu2 Flash error"},
      {3, L"mcu2 barcode reader error"},
      {15, L"mcu2 unknow error"},
      {4, L"mcu2 reported an unregistered error"},
  };
  // Status 1 is the only value here that getStatus accepts; the loop then shows that each other
  // byte maps to its own text, and 4 falls through to the generic text.
  bench.board->setStatus(1);
  EXPECT_TRUE(bench.control->getStatus());
  for (const auto& [status, text] : cases) {
    bench.board->setStatus(status);
    EXPECT_EQ(errorOf(bench.control->getStatus()), text);
  }
  // A failing status read keeps the reply's decoded text but adds its own prefix.
  bench.board->addFault(FaultRule::on(McuFunctionCode::read, 0x01, Fault::reply(8), 0));
  EXPECT_EQ(errorOf(bench.control->getStatus()), L"Status Message error: No success without message");
}

TEST_F(Mcu2PeripheralsTest, SetLedSwitchesAllOffThenOneOn) {
  ASSERT_TRUE(bench.control->setLed(LedCommand{2, 0xBB}));
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected{
      {0x201, 0}, {0x202, 0}, {0x203, 0}, {0x203, 0xBB}};
  EXPECT_EQ(writes(), expected);
  EXPECT_EQ(bench.board->leds(), (std::array<std::uint8_t, 3>{0, 0, 0xBB}));
}

TEST_F(Mcu2PeripheralsTest, FailureSwitchingALedOffEndsSetLed) {
  bench.board->addFault(FaultRule::on(McuFunctionCode::write, 0x202, Fault::reply(8), 0));
  EXPECT_EQ(errorOf(bench.control->setLed(LedCommand{2, 0xBB})), L"Turning off led 1: No success without message");
  const auto sent = writes();
  // A failed write is repeated once and then setLed stops, so LED 2 is never written.
  ASSERT_EQ(sent.size(), 3U);  // LED 0, then LED 1 and its one repeat
  EXPECT_EQ(sent.back().first, 0x202U);
  bench.board->clearFaults();
  // The second and third writes to LED 0 are the final write and its repeat.
  bench.board->addFault(FaultRule::on(McuFunctionCode::write, 0x201, Fault::reply(8), 2));
  // Both the final write and its repeat fail, so the error names the switch-on step rather than a
  // switch-off.
  bench.board->addFault(FaultRule::on(McuFunctionCode::write, 0x201, Fault::reply(8), 3));
  EXPECT_EQ(errorOf(bench.control->setLed(LedCommand{0, 1})), L"Turning on led 0: No success without message");
}

TEST_F(Mcu2PeripheralsTest, FanSpeedAboveOneHundredIsRefusedBeforeAnythingIsSent) {
  EXPECT_EQ(errorOf(bench.control->setFanSpeed(101, 0)), L"Fan speed must be between 0 and 100%");
  // The range check runs before any frame is built, so nothing reaches the board.
  EXPECT_TRUE(bench.requests().empty());
  ASSERT_TRUE(bench.control->setFanSpeed(100, 1));
  EXPECT_EQ(bench.board->fanSpeed(1), 100);
  EXPECT_EQ(bench.control->readFanSpeed(1).value(), 100);
  bench.board->addFault(FaultRule::on(McuFunctionCode::write, 0x10, Fault::reply(8), 0));
  // The fan-speed error text joins the reply's text with no separator.
  EXPECT_EQ(errorOf(bench.control->setFanSpeed(5, 0)), L"Failed to set fan speedNo success without message");
}

TEST_F(Mcu2PeripheralsTest, TemperaturesAreReadSensorBySensor) {
  // Raw values are sixteenths of a degree: 0x0190 is 400 and gives 25.0, 0x0001 gives 0.0625,
  // while 0x0FFF reads as a sensor error.
  bench.board->setTemperatureRaw(0, 0x0190);
  bench.board->setTemperatureRaw(2, 0x0FFF);
  bench.board->setTemperatureRaw(3, 0x0001);
  // Sensor 1 is read with command 0x41; its failure leaves the other three sensors' results
  // untouched.
  bench.board->addFault(FaultRule::on(McuFunctionCode::read, 0x41, Fault::reply(8), 0));
  const auto temperatures = bench.control->readTemperatures();
  ASSERT_TRUE(temperatures[0]);
  EXPECT_EQ(*temperatures[0], 25.0F);
  EXPECT_EQ(errorOf(temperatures[1]), L"Reading temperature sensor 1 failed:No success without message");
  EXPECT_EQ(errorOf(temperatures[2]), L"Temperature 2 readout error");
  ASSERT_TRUE(temperatures[3]);
  EXPECT_EQ(*temperatures[3], 0.0625F);
}

TEST_F(Mcu2PeripheralsTest, EepromWordsAreWrittenAndReadFromTheAddressOn) {
  // The three words go to addresses 10, 11 and 12; the board stores -2 as a signed word.
  ASSERT_TRUE(bench.control->writeEeprom(10, {7, -2, 0x12345678}));
  EXPECT_EQ(bench.board->eepromWord(10), 7);
  EXPECT_EQ(bench.board->eepromWord(11), -2);
  EXPECT_EQ(bench.board->eepromWord(12), 0x12345678);
  const auto words = bench.control->readEeprom(10, 3);
  ASSERT_TRUE(words) << ascii(words.error());
  EXPECT_EQ(*words, (std::vector<std::int32_t>{7, -2, 0x12345678}));
  // The address is written once per operation.
  std::size_t addressWrites = 0;
  for (const auto& [command, value] : writes()) addressWrites += command == 0x50 ? 1 : 0;
  EXPECT_EQ(addressWrites, 2U);
}

TEST_F(Mcu2PeripheralsTest, EepromEdgeCases) {
  const auto none = bench.control->readEeprom(5, 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Even a read of zero words writes the start address once.
  EXPECT_EQ(writes(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x50, 5}}));

  // The second word fails: the third is not sent.
  bench.board->recorder().clear();
  bench.board->addFault(FaultRule::on(McuFunctionCode::write, 0x51, Fault::reply(8), 2));
  bench.board->addFault(FaultRule::on(McuFunctionCode::write, 0x51, Fault::reply(8), 3));
  EXPECT_EQ(errorOf(bench.control->writeEeprom(0, {1, 2, 3})), L"No success without message");
  EXPECT_EQ(writes().size(), 4U);  // address, word 1, word 2 and its repeat
  bench.board->clearFaults();

  bench.board->addFault(FaultRule::on(McuFunctionCode::write, 0x50, Fault::reply(8), 0));
  // The address -1 is sent as the unsigned 32-bit value 4294967295, and the error text shows it
  // that way.
  EXPECT_EQ(errorOf(bench.control->readEeprom(-1, 1)),
            L"Failed to set EEPROM address to 4294967295: No success without message");
}

TEST_F(Mcu2PeripheralsTest, FirmwareVersionAndSerialNumber) {
  bench.board->setFirmwareVersion(1, 0, 2);
  EXPECT_EQ(bench.control->getFirmwareVersion().value(), L"1.0.2");
  bench.board->setSerialNumberParts({6, 345, 0, 12});
  // The serial text is parts 3, 2, 1 and 0 written in decimal one after another: 12, 0, 345 and 6
  // give 1203456.
  EXPECT_EQ(bench.control->getSerialNumber().value(), L"1203456");
  EXPECT_EQ(bench.commands(McuFunctionCode::read),
            (std::vector<std::uint32_t>{0x1001, 0x1002, 0x1003, 0x1008, 0x1007, 0x1006, 0x1005}));
  // A version part near the top of the unsigned 32-bit range is printed in full.
  bench.board->setFirmwareVersion(4000000000U, 0, 0);
  EXPECT_EQ(bench.control->getFirmwareVersion().value(), L"4000000000.0.0");
}

TEST_F(Mcu2PeripheralsTest, UserRoleAndFlash) {
  ASSERT_TRUE(bench.control->setUserRole());
  EXPECT_EQ(bench.board->userRole(), 1U);
  ASSERT_TRUE(bench.control->eraseFlash());
  EXPECT_EQ(bench.board->flashErasures(), 1U);
  // Flash erase is write command 0x06 and the user role is 0x02; each failure carries its own
  // prefix.
  bench.board->addFault(FaultRule::on(McuFunctionCode::write, 0x06, Fault::reply(8), 0));
  EXPECT_EQ(errorOf(bench.control->eraseFlash()), L"Failed to erase flashNo success without message");
  bench.board->addFault(FaultRule::on(McuFunctionCode::write, 0x02, Fault::reply(8), 0));
  EXPECT_EQ(errorOf(bench.control->setUserRole()), L"Failed to set User role: No success without message");
}

}  // namespace
}  // namespace Ondara::LibKelvoController
