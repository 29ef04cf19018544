#include <gtest/gtest.h>

#include <stdexcept>

#include "RawLineClient.h"
#include "sim/SimulatedMcu2Board.h"

namespace Ondara::Sim {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using TestSupport::RawLineClient;
using TestSupport::request;

constexpr std::uint8_t read = 6, write = 7, reset = 15;
constexpr std::uint8_t successWithData = 1, success = 2, refused = 8;

class SimulatedMcu2BoardTest : public ::testing::Test {
 protected:
  // A transfer is given up only when a test waits for that on purpose: a client slowed down by a
  // loaded machine is not taken for one that left.
  void SetUp() override { start(patient()); }

  static SimulatedMcu2BoardSettings patient() {
    SimulatedMcu2BoardSettings settings;
    settings.transferIdleTimeout = 30s;
    return settings;
  }

  void start(const SimulatedMcu2BoardSettings& settings) {
    client.reset();
    board = SimulatedMcu2Board::create(settings).value();
    client = std::make_unique<RawLineClient>(board->devicePath());
  }

  BoardFrame exchange(const BoardFrame& frame) { return client->exchange(frame); }

  void expectReply(const BoardFrame& reply, std::uint8_t replyCode, std::uint32_t value) {
    EXPECT_EQ(reply.replyCode, replyCode);
    EXPECT_EQ(reply.value, value);
  }

  std::unique_ptr<SimulatedMcu2Board> board;
  std::unique_ptr<RawLineClient> client;
};

TEST_F(SimulatedMcu2BoardTest, RegistersAnswerReadsAndWrites) {
  expectReply(exchange(request(read, 0x01)), successWithData, 1);
  expectReply(exchange(request(read, 0x1001)), successWithData, 1);
  expectReply(exchange(request(read, 0x1003)), successWithData, 2);
  expectReply(exchange(request(read, 0x42)), successWithData, 30 * 16);
  expectReply(exchange(request(write, 0x11, 55)), success, 0);
  EXPECT_EQ(board->fanSpeed(1), 55);
  expectReply(exchange(request(read, 0x11)), successWithData, 55);
  expectReply(exchange(request(write, 0x11, 101)), refused, 0);
  expectReply(exchange(request(write, 0x202, 0xBB)), success, 0);
  EXPECT_EQ(board->leds(), (std::array<std::uint8_t, 3>{0, 0xBB, 0}));
  expectReply(exchange(request(write, 0x02, 1)), success, 0);
  EXPECT_EQ(board->userRole(), 1U);
  expectReply(exchange(request(reset, 0)), success, 0);
  EXPECT_EQ(board->resets(), 1U);

  // Unknown commands and wrong directions are refused.
  expectReply(exchange(request(read, 0x44)), refused, 0);
  expectReply(exchange(request(write, 0x01, 1)), refused, 0);
  expectReply(exchange(request(11, 0x01)), refused, 0);
}

TEST_F(SimulatedMcu2BoardTest, RaisedEventsAreReportedOnceHeldOnesEveryTime) {
  board->raiseEvents(0x02);
  board->holdEvents(0x04);
  expectReply(exchange(request(read, 0x20)), successWithData, 0x06);
  expectReply(exchange(request(read, 0x20)), successWithData, 0x04);
  board->holdEvents(0);
  expectReply(exchange(request(read, 0x20)), successWithData, 0);
}

TEST_F(SimulatedMcu2BoardTest, EepromAddressMovesOnWithEachWord) {
  expectReply(exchange(request(write, 0x50, 7)), success, 0);
  expectReply(exchange(request(write, 0x51, 0xDEADBEEF)), success, 0);
  expectReply(exchange(request(write, 0x51, 2)), success, 0);
  EXPECT_EQ(board->eepromWord(7), static_cast<std::int32_t>(0xDEADBEEF));
  EXPECT_EQ(board->eepromWord(8), 2);
  expectReply(exchange(request(write, 0x50, 8)), success, 0);
  expectReply(exchange(request(read, 0x51)), successWithData, 2);
  expectReply(exchange(request(write, 0x50, SimulatedMcu2Board::eepromWords)), success, 0);
  expectReply(exchange(request(read, 0x51)), refused, 0);
}

TEST_F(SimulatedMcu2BoardTest, CorruptRequestGetsOneComError) {
  // Without a gap, a second ComError frame would go out right behind the first, before the reply
  // to any request that follows.
  SimulatedMcu2BoardSettings settings = patient();
  settings.line.comErrorSecondFrameGap = 0ms;
  start(settings);
  Bytes spoiled = request(read, 0x01).encode();
  spoiled[9] ^= 0xFF;
  client->send(spoiled);
  const auto complaint = client->receiveFrame();
  ASSERT_TRUE(complaint);
  EXPECT_EQ(complaint->replyCode, 15);
  expectReply(exchange(request(read, 0x01)), successWithData, 1);
}

TEST_F(SimulatedMcu2BoardTest, AbandonedTransferGivesTheLineBackToFrames) {
  SimulatedMcu2BoardSettings settings;
  settings.transferIdleTimeout = 100ms;
  start(settings);
  board->queueBarcode("12345");
  expectReply(exchange(request(read, 0x100)), successWithData, 5);
  // Nobody asks for the file: after the idle time the board takes frames again. (Whether the
  // transfer still runs at this point depends on how soon this thread gets here.)
  EXPECT_TRUE(board->waitUntilNoTransfer(10s));
  expectReply(exchange(request(read, 0x01)), successWithData, 1);
  // The transfer had taken the barcode: without one the board answers without data.
  expectReply(exchange(request(read, 0x100)), success, 0);
}

TEST_F(SimulatedMcu2BoardTest, SendsTheBarcodeFileWhenAskedInCrcMode) {
  board->queueBarcode("AB");
  expectReply(exchange(request(read, 0x100)), successWithData, 2);
  client->send(Bytes{'C'});
  const Bytes header = client->receive(133);
  ASSERT_EQ(header.size(), 133U);
  EXPECT_EQ(Bytes(header.begin(), header.begin() + 18),
            (Bytes{0x01, 0x00, 0xFF, 'b', 'a', 'r', 'c', 'o', 'd', 'e', '.', 't', 'x', 't', 0x00, '2', 0x00, 0x00}));
  client->send(Bytes{0x06, 'C'});
  const Bytes data = client->receive(1029);
  ASSERT_EQ(data.size(), 1029U);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 6), (Bytes{0x02, 0x01, 0xFE, 'A', 'B', 0x00}));
}

}  // namespace
}  // namespace Ondara::Sim
