/*
 * Checks BoardFrame's CRC against a fixed check value and its encoding against two fixed frames.
 * It also checks that decode returns what encode wrote and refuses a damaged frame or a short one.
 */
#include "sim/BoardFrame.h"

#include <gtest/gtest.h>

namespace Ondara::Sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(BoardFrameTest, CrcCheckValue) {
  const std::string check = "123456789";
  EXPECT_EQ(BoardFrame::crc(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0xBB3D);
}

TEST(BoardFrameTest, EncodesTheProtocolExamples) {
  BoardFrame read;
  read.functionCode = 6;
  read.address = 0x513012;
  // The expected bytes show the function code in the first byte's high nibble. Next come three
  // address bytes, then four value bytes, high byte first, then two CRC bytes.
  EXPECT_EQ(read.encode(), (Bytes{0x60, 0x51, 0x30, 0x12, 0x00, 0x00, 0x00, 0x00, 0x1E, 0xFB}));
  BoardFrame action;
  action.functionCode = 10;
  action.address = 0x111001;
  action.value = 0x25;
  EXPECT_EQ(action.encode(), (Bytes{0xA0, 0x11, 0x10, 0x01, 0x00, 0x00, 0x00, 0x25, 0xF2, 0xF5}));
}

TEST(BoardFrameTest, DecodesWhatItEncodesAndRefusesDamage) {
  BoardFrame reply;
  reply.functionCode = 12;
  reply.replyCode = 12;
  reply.value = 0x00820003;
  Bytes bytes = reply.encode();
  const auto decoded = BoardFrame::decode(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->functionCode, 12);
  EXPECT_EQ(decoded->replyCode, 12);
  EXPECT_EQ(decoded->value, 0x00820003u);

  // Flipping one bit of the value must fail the CRC check.
  bytes[5] ^= 0x01;
  EXPECT_FALSE(BoardFrame::decode(bytes));
  EXPECT_FALSE(BoardFrame::decode(Bytes(9)));
}

}  // namespace
}  // namespace Ondara::Sim
