/*
 * Checks how the driver builds and checks the board's ten-byte frames. Byte 0 carries the function
 * code in its high nibble, and bytes 1–3 carry the low 24 bits of the address. Bytes 4–7 carry the
 * value, most significant first, and bytes 8–9 carry the CRC, high byte first. The tests also
 * check that the simulated board computes the same CRC and decodes the same fields.
 */
#include "hal/McuFrame.h"
#include "hal/McuFunctionCode.h"
#include "hal/McuRequestHelpers.h"
#include "sim/BoardFrame.h"

#include <gtest/gtest.h>

#include <random>

namespace Ondara::LibKelvoController {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(McuFrameTest, Crc16ArcCheckValue) {
  const std::string check = "123456789";
  // The check string is the nine ASCII digits, so it is fed as raw bytes through reinterpret_cast.
  EXPECT_EQ(crc16Arc(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0xBB3D);
  // Continuing from a running CRC gives the same as one pass.
  const auto* data = reinterpret_cast<const std::uint8_t*>(check.data());
  // The third argument seeds the CRC: first 4 bytes, then the remaining 5 from that running value.
  EXPECT_EQ(crc16Arc(data + 4, 5, crc16Arc(data, 4)), 0xBB3D);
}

TEST(McuFrameTest, DriverAndSimulatedBoardAgreeOnTheCrc) {
  // Fixed seed, so every run compares the same 200 buffers.
  std::mt19937 generator(7);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 200; ++round) {
    // Lengths cycle from 1 to 40 bytes, so empty input is never compared here.
    Bytes data(1 + round % 40);
    for (auto& value : data) value = static_cast<std::uint8_t>(byte(generator));
    ASSERT_EQ(crc16Arc(data.data(), data.size()), Sim::BoardFrame::crc(data.data(), data.size()));
  }
}

TEST(McuFrameTest, RequestFramesByteForByte) {
  struct Case {
    const char* name;
    Bytes frame;
    Bytes expected;
  } cases[] = {
      {"read 0x513012",
       McuFrame::build(functionCodeNumber(McuFunctionCode::read), 0x513012, McuFrame::toValueBytes(0)),
       {0x60, 0x51, 0x30, 0x12, 0x00, 0x00, 0x00, 0x00, 0x1E, 0xFB}},
      {"keep-alive",
       McuFrame::build(functionCodeNumber(McuFunctionCode::keepAlive), 0, McuFrame::toValueBytes(0)),
       {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x50, 0x0C}},
      {"abort",
       McuFrame::build(functionCodeNumber(McuFunctionCode::abortAction), 0, McuFrame::toValueBytes(0)),
       {0xB0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x74, 0x0B}},
      {"action 0x25",
       McuFrame::build(functionCodeNumber(McuFunctionCode::executeAction), 0x111001, McuFrame::toValueBytes(0x25)),
       {0xA0, 0x11, 0x10, 0x01, 0x00, 0x00, 0x00, 0x25, 0xF2, 0xF5}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.frame, c.expected) << c.name;
}

TEST(McuFrameTest, ValueTravelsMostSignificantFirstAndAddressKeepsItsLow24Bits) {
  // 0x01ABCDEF has 25 significant bits, so the leading 0x01 must vanish and leave 0xAB 0xCD 0xEF.
  const Bytes frame = McuFrame::build(7, 0x01ABCDEF, McuFrame::toValueBytes(0x12345678));
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 8), (Bytes{0x70, 0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56, 0x78}));
  EXPECT_TRUE(checkFrameCrc(frame));
  EXPECT_EQ(McuFrame::payload(frame), (Bytes{0x12, 0x34, 0x56, 0x78}));
  EXPECT_EQ(bytesToInteger(McuFrame::payload(frame), true), 0x12345678u);
  // With false the bytes are read least significant first.
  EXPECT_EQ(bytesToInteger({0x78, 0x56, 0x34, 0x12}, false), 0x12345678u);
  EXPECT_EQ(bytesToInteger({}, true), 0u);

  // The simulated board reads the same fields out of it.
  const auto decoded = Sim::BoardFrame::decode(frame);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->functionCode, 7);
  EXPECT_EQ(decoded->address, 0xABCDEFu);
  EXPECT_EQ(decoded->value, 0x12345678u);
}

TEST(McuFrameTest, ReplyCompleteAtTenBytes) {
  // Anything under ten bytes is still incomplete; longer buffers count as complete too.
  EXPECT_TRUE(McuFrame::isIncomplete(Bytes(9)));
  EXPECT_FALSE(McuFrame::isIncomplete(Bytes(10)));
  EXPECT_FALSE(McuFrame::isIncomplete(Bytes(12)));
}

TEST(McuFrameTest, CrcMismatchNamesBothChecksums) {
  Bytes frame = McuFrame::build(6, 0x513012, McuFrame::toValueBytes(0));
  // Zeroes the CRC's low byte: computed 0x1EFB (the same bytes as the read case above) against
  // received 0x1E00.
  frame[9] = 0x00;
  const auto checked = checkFrameCrc(frame);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), L"Wrong checksum, computed one is 0x1efb, received one: 0x1e00");
}

}  // namespace
}  // namespace Ondara::LibKelvoController
