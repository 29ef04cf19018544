/*
 * Drives the simulated MCU1 board over its serial line with a raw client, checking each reply's
 * function code, reply code and value. Each fixture test creates a board, opens a RawLineClient on
 * the board's device path, and sends encoded request frames. The exchange helper pairs one request
 * with the next reply. Tests whose replies come late, twice or not at all use send, receiveFrame
 * and receive directly. Board-side calls (action behaviours, system errors, fault rules, the flash
 * listener and the recorder of line traffic) set up or observe what frames alone cannot reach.
 */
#include "sim/SimulatedMcu1Board.h"

#include "RawLineClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace Ondara::Sim {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using TestSupport::RawLineClient;
using TestSupport::request;

// Function codes put into requests; the board echoes the request's code in each reply's
// functionCode unless a fault changes it.
constexpr std::uint8_t read = 6, write = 7, execute = 10, abort = 11, keepAlive = 12, reset = 15;
// Object that takes execute requests; an execute sent to any other address is refused with reply
// code 9.
constexpr std::uint32_t actionHandler = 0x111001;

class SimulatedMcu1BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // value() is taken without a check, so a board that cannot be created ends SetUp with an
    // exception rather than a null board.
    board = SimulatedMcu1Board::create().value();
    client = std::make_unique<RawLineClient>(board->devicePath());
  }

  // Fits only requests answered once and at once; an execute's reply waits for its action to end.
  BoardFrame exchange(const BoardFrame& frame) { return client->exchange(frame); }

  void expectReply(const BoardFrame& reply, std::uint8_t functionCode, std::uint8_t replyCode, std::uint32_t value) {
    EXPECT_EQ(reply.functionCode, functionCode);
    EXPECT_EQ(reply.replyCode, replyCode);
    EXPECT_EQ(reply.value, value);
  }

  // Gives action 0x21 a fixed run time so that later requests reach the board while it still runs:
  // 1 s in one test, 60 s where abort or reset must find it running.
  void setHomingDuration(std::chrono::milliseconds duration) {
    board->setActionBehaviour(0x21, SimulatedMcu1Board::ActionBehaviour::lasting(duration));
  }

  std::unique_ptr<SimulatedMcu1Board> board;
  std::unique_ptr<RawLineClient> client;
};

TEST_F(SimulatedMcu1BoardTest, ObjectDictionaryAnswersReadsAndWrites) {
  expectReply(exchange(request(read, 0x513012)), read, 1, 123);
  expectReply(exchange(request(read, 0x110100)), read, 1, 4);
  expectReply(exchange(request(write, 0x112052, 100)), write, 2, 0);
  EXPECT_EQ(board->objectValue(0x112052), 100u);
  // The address and the shifted index add up: 0x312002 + 0x30000 = 0x342002, the object checked on
  // the next line.
  expectReply(exchange(request(write, 0x312002 + (3U << 16), 7)), write, 2, 0);
  EXPECT_EQ(board->objectValue(0x342002), 7u);

  // Unknown objects and wrong access are refused with "wrong state or command not found".
  expectReply(exchange(request(read, 0x123456)), read, 7, 0x04000000);
  // 0x112052 took a write above, yet a read of it is refused, so access is checked per direction.
  expectReply(exchange(request(read, 0x112052)), read, 7, 0x04000000);
  expectReply(exchange(request(write, 0x513012, 1)), write, 7, 0x04000000);
  // Function codes the board does not know, and actions sent elsewhere than the action handler.
  expectReply(exchange(request(3, 0)), 3, 9, 1);
  expectReply(exchange(request(execute, 0x111002, 0x25)), execute, 9, 0x10013);
}

TEST_F(SimulatedMcu1BoardTest, ActionsRunForTheirTimeAndRefuseOthersMeanwhile) {
  // Long enough that the requests below reach the board while it runs, however loaded the machine.
  setHomingDuration(1s);
  board->setSystemErrors(0x0082);
  // Sent without waiting, because the execute's reply comes only when its 1 s run ends.
  client->send(request(execute, actionHandler, 0x21));
  // The keep-alive is answered at once, with the system errors 0x0082 in the upper half and 2 in
  // the lower half while the action runs.
  expectReply(exchange(request(keepAlive, 0)), keepAlive, 12, 0x00820002);
  // A second action while one runs gets reply code 13.
  expectReply(exchange(request(execute, actionHandler, 0x25)), execute, 13, 0);
  const auto done = client->receiveFrame();
  ASSERT_TRUE(done);
  expectReply(*done, execute, 2, 0);
  // With the action done, the lower half drops back to 1.
  expectReply(exchange(request(keepAlive, 0)), keepAlive, 12, 0x00820001);

  const auto entries = board->recorder().entries();
  // The recorder's first entry is the execute request and its last the delayed reply, so their gap
  // bounds the action's run time from below.
  EXPECT_GE(entries.back().time - entries.front().time, 1s);
}

TEST_F(SimulatedMcu1BoardTest, ActionsEndWithTheirConfiguredError) {
  board->setActionBehaviour(0x24, SimulatedMcu1Board::ActionBehaviour::failing(0x43, '3'));
  // The failure's two arguments fill the top two bytes of the value: 0x43, then '3', which is
  // 0x33.
  expectReply(exchange(request(execute, actionHandler, 0x24)), execute, 7, 0x43330000);
  expectReply(exchange(request(execute, actionHandler, 0x7F)), execute, 7, 0x04000000);
}

TEST_F(SimulatedMcu1BoardTest, AbortStopsTheRunningAction) {
  // With nothing running, abort answers 0x10020001; with a running action it answers 0x10020002
  // and the aborted execute then ends with reply code 7.
  expectReply(exchange(request(abort, 0)), abort, 3, 0x10020001);
  setHomingDuration(60s);
  client->send(request(execute, actionHandler, 0x21));
  // Without this wait the abort could reach the board before the execute and find nothing to stop.
  ASSERT_TRUE(board->waitForActionRequest(0x21));
  ASSERT_TRUE(board->runningAction());
  expectReply(exchange(request(abort, 0)), abort, 3, 0x10020002);
  const auto aborted = client->receiveFrame();
  ASSERT_TRUE(aborted);
  expectReply(*aborted, execute, 7, 0x05000000);
  EXPECT_FALSE(board->runningAction());
}

TEST_F(SimulatedMcu1BoardTest, ResetNeedsTheGuardWordAndDropsTheRunningAction) {
  // A wrong guard word is refused with reply code 8.
  expectReply(exchange(request(reset, 0, 0x12345678)), reset, 8, 0);
  setHomingDuration(60s);
  client->send(request(execute, actionHandler, 0x21));
  expectReply(exchange(request(reset, 0, 0x52534554)), reset, 14, 0);  // "RSET"
  EXPECT_FALSE(board->runningAction());
  // After the reset the keep-alive reads 1, the same lower half as with no action running.
  expectReply(exchange(request(keepAlive, 0)), keepAlive, 12, 1);
  EXPECT_TRUE(client->receive(1, 50ms).empty());  // the dropped action never answers
}

TEST_F(SimulatedMcu1BoardTest, CorruptRequestIsAnsweredWithComErrorTwice) {
  Bytes damaged = request(read, 0x513012).encode();
  // Byte 9 is among the last two bytes, which the badCrc case below shows hold the check, so the
  // board cannot accept the frame.
  damaged[9] ^= 0xFF;
  client->send(damaged);
  const auto first = client->receiveFrame();
  const auto second = client->receiveFrame();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->replyCode, 15);
  EXPECT_EQ(second->replyCode, 15);

  // A lone partial frame is dropped after the inter-byte time-out; the next frame is understood.
  client->send(Bytes{0x60, 0x51});
  // Waiting until the partial bytes are recorded keeps them from arriving together with the next
  // request.
  ASSERT_TRUE(board->recorder().waitUntil(
      [](const auto& recorded) {
        return !recorded.empty() && recorded.back().bytes == Bytes{0x60, 0x51};
      },
      5s));
  expectReply(exchange(request(read, 0x513012)), read, 1, 123);
}

TEST_F(SimulatedMcu1BoardTest, FaultsSpoilTheChosenReplies) {
  // The exact ten bytes of a correct reply to the read, against which each spoiled reply is
  // compared.
  const Bytes good = [] {
    BoardFrame reply = request(read, 0x513012, 123);
    reply.replyCode = 1;
    return reply.encode();
  }();

  // The board records a request, matches its faults and answers under one lock: once the request
  // is recorded, its answer (or none) is decided, and a later change of the faults cannot reach it.
  const auto handled = [this](std::size_t requests) {
    return board->recorder().waitUntil([requests](const auto& recorded) { return recorded.size() >= requests; }, 5s);
  };
  board->recorder().clear();
  board->addFault(FaultRule::on(read, 0x513012, Fault::noReply()));
  client->send(request(read, 0x513012));
  // Once the request is recorded its answer is already decided, so the empty receive below means
  // no reply rather than a slow one.
  ASSERT_TRUE(handled(1));
  EXPECT_TRUE(client->receive(10, 100ms).empty());

  board->clearFaults();
  board->addFault(FaultRule::on(read, 0x513012, Fault::badCrc()));
  client->send(request(read, 0x513012));
  const Bytes spoiled = client->receive(10);
  // Only the check changes: the first eight bytes match the good reply, and decoding fails.
  EXPECT_EQ(Bytes(spoiled.begin(), spoiled.begin() + 8), Bytes(good.begin(), good.begin() + 8));
  EXPECT_FALSE(BoardFrame::decode(spoiled));

  board->clearFaults();
  board->addFault(FaultRule::on(read, 0x513012, Fault::wrongFunctionCode(7)));
  expectReply(exchange(request(read, 0x513012)), 7, 1, 123);

  board->clearFaults();
  board->addFault(FaultRule::on(read, 0x513012, Fault::stray({0xEE, 0xEF})));
  client->send(request(read, 0x513012));
  Bytes expected{0xEE, 0xEF};
  expected.insert(expected.end(), good.begin(), good.end());
  // Twelve bytes: the two stray bytes first, then the ten of the reply.
  EXPECT_EQ(client->receive(12), expected);

  board->clearFaults();
  board->recorder().clear();
  board->addFault(FaultRule::on(read, 0x513012, Fault::split(4, 40ms)));
  client->send(request(read, 0x513012));
  EXPECT_EQ(client->receive(10), good);
  // The request plus the two parts of the reply make three recorded entries.
  ASSERT_TRUE(board->recorder().waitUntil([](const auto& recorded) { return recorded.size() >= 3u; }, 5s));
  const auto sent = board->recorder().entries();
  ASSERT_EQ(sent.size(), 3u);  // the request, then the reply in two parts
  EXPECT_EQ(sent[1].bytes.size(), 4u);
  // The second part goes out no sooner than the 40 ms given to split.
  EXPECT_GE(sent[2].time - sent[1].time, 40ms);

  board->clearFaults();
  board->addFault(FaultRule::on(read, 0x513012, Fault::unsolicited({0x61, 0x62}, 20ms)));
  client->send(request(read, 0x513012));
  expected = good;
  expected.insert(expected.end(), {0x61, 0x62});
  // Unsolicited bytes follow the reply instead of preceding it.
  EXPECT_EQ(client->receive(12), expected);

  board->clearFaults();
  board->recorder().clear();
  board->addFault(FaultRule::on(read, 0x513012, Fault::silence()));
  client->send(request(read, 0x513012));
  client->send(request(read, 0x513012));
  ASSERT_TRUE(handled(2));
  // Neither of the two requests is answered while the board is silent.
  EXPECT_TRUE(client->receive(1, 100ms).empty());
  // The fault rule is still added, yet setSilent(false) is what lets the next read be answered.
  board->setSilent(false);
  expectReply(exchange(request(read, 0x513012)), read, 1, 123);

  // Unsolicited bytes need no request to go out.
  board->sendUnsolicited({1, 2, 3});
  EXPECT_EQ(client->receive(3), (Bytes{1, 2, 3}));

  board->clearFaults();
  board->addFault(FaultRule::on(read, 0x513012, Fault::closeLine()));
  client->send(request(read, 0x513012));
  EXPECT_TRUE(client->hungUp());
}

TEST_F(SimulatedMcu1BoardTest, ScanFiresOneFlashPerEntryInOrder) {
  std::mutex mutex;
  std::vector<FlashEvent> flashes;
  // Flashes are collected under a test mutex because the listener is called from the board's side
  // while this thread reads the vector.
  board->setFlashListener([&](const FlashEvent& flash) {
    std::lock_guard<std::mutex> guard(mutex);
    flashes.push_back(flash);
  });
  // Entry 0: channel 4 (LED target 5); entry 1: channel 0 (LED target 1). Channel 4 flashes 80 ms.
  const std::pair<std::uint32_t, std::uint32_t> program[] = {
      {0x114011, 100}, {0x114012, static_cast<std::uint32_t>(-200)},
      {0x114013, 30},  {0x114014, 5},
      {0x114021, 101}, {0x114022, 201},
      {0x114023, 31},  {0x114024, 1},
      {0x212045, 80},  {0x212041, 20},
      {0x114000, 2}};
  // Entries lie 16 addresses apart; the LED target minus one gives the channel, and 0x212041 plus
  // the channel holds its exposure, so 0x212045 sets channel 4 to 80 ms. 0x114000 holds the entry
  // count, here 2.
  for (const auto& [address, value] : program) expectReply(exchange(request(write, address, value)), write, 2, 0);
  // Both flashes are already fired when the scan's reply arrives, so they are checked right after
  // it.
  expectReply(exchange(request(execute, actionHandler, 0x22)), execute, 2, 0);
  {
    std::lock_guard<std::mutex> guard(mutex);
    ASSERT_EQ(flashes.size(), 2u);
    EXPECT_EQ(flashes[0].opticsUm, 100);
    EXPECT_EQ(flashes[0].trayUm, -200);
    EXPECT_EQ(flashes[0].focusUm, 30);
    EXPECT_EQ(flashes[0].channel, 4u);
    EXPECT_EQ(flashes[0].exposureMs, 80u);
    EXPECT_EQ(flashes[1].opticsUm, 101);
    EXPECT_EQ(flashes[1].channel, 0u);
    EXPECT_EQ(flashes[1].exposureMs, 20u);
  }

  // An entry without an LED target, or more entries than the board holds, is refused at once.
  expectReply(exchange(request(write, 0x114000, 3)), write, 2, 0);
  expectReply(exchange(request(execute, actionHandler, 0x22)), execute, 7, 0x64000000);
  expectReply(exchange(request(write, 0x114000, 65)), write, 2, 0);
  expectReply(exchange(request(execute, actionHandler, 0x22)), execute, 7, 0x64000000);
  // The listener runs under the board's lock; clearing it waits for a call in progress.
  board->setFlashListener({});
  std::lock_guard<std::mutex> guard(mutex);
  EXPECT_EQ(flashes.size(), 2u);
}

// Entries of 200 ms leave time for the abort to arrive before the first flash fires.
TEST(SimulatedMcu1ScanTest, AbortDropsTheFlashesStillToCome) {
  SimulatedMcu1BoardSettings settings;
  settings.scanEntryDuration = 200ms;
  auto board = SimulatedMcu1Board::create(settings).value();
  RawLineClient client(board->devicePath());
  std::atomic<int> flashes{0};
  board->setFlashListener([&](const FlashEvent&) { ++flashes; });
  for (std::uint32_t entry = 0; entry < 3; ++entry) {
    // Each entry gets LED target 1, the only field the scan needs for a valid entry.
    client.send(request(write, 0x114014 + (entry << 4), 1));
    ASSERT_TRUE(client.receiveFrame());
  }
  client.send(request(write, 0x114000, 3));
  ASSERT_TRUE(client.receiveFrame());
  client.send(request(execute, actionHandler, 0x22));
  ASSERT_TRUE(board->waitForActionRequest(0x22));
  client.send(request(abort, 0));
  const auto aborted = client.receiveFrame();
  ASSERT_TRUE(aborted);
  EXPECT_EQ(aborted->value, 0x10020002u);
  // The board runs its timed events in order: once a reply held back past the whole sequence's
  // end has come, every flash of it would have fired.
  board->addFault(FaultRule::on(keepAlive, 0, Fault::delay(700ms)));
  client.send(request(keepAlive, 0));
  ASSERT_TRUE(client.receiveFrame());
  EXPECT_EQ(flashes.load(), 0);
  // Cleared before flashes goes out of scope, since the listener refers to it.
  board->setFlashListener({});
}

TEST_F(SimulatedMcu1BoardTest, LockAndUnlockSetTheSolenoidStates) {
  expectReply(exchange(request(execute, actionHandler, 0x13)), execute, 2, 0);
  expectReply(exchange(request(read, 0x113080)), read, 1, 0x55000000);  // two bits per axis: 01 unlocked
  expectReply(exchange(request(execute, actionHandler, 0x14)), execute, 2, 0);
  expectReply(exchange(request(read, 0x113080)), read, 1, 0xAA000000);  // 10 locked
}

TEST(SimulatedLineTest, PacedLineSendsOneByteAtATime) {
  SimulatedMcu1BoardSettings settings;
  settings.line.lineBaud = 9600;  // about 1 ms a byte
  auto board = SimulatedMcu1Board::create(settings).value();
  RawLineClient client(board->devicePath());
  client.send(request(read, 0x513012));
  // The paced line writes the reply one byte at a time, so the recorder holds the request plus ten
  // single-byte entries: 11 in all.
  ASSERT_EQ(client.receive(10).size(), 10u);
  // The last byte may reach the client before the board has recorded it.
  ASSERT_TRUE(board->recorder().waitUntil([](const auto& recorded) { return recorded.size() >= 11u; },
                                          std::chrono::seconds(5)));
  const auto entries = board->recorder().entries();
  ASSERT_EQ(entries.size(), 11u);
  // The reply starts after the request's ten bytes and takes ten byte times itself.
  EXPECT_GE(entries.back().time - entries.front().time, 19 * std::chrono::microseconds(1041));
}

}  // namespace
}  // namespace Ondara::Sim
