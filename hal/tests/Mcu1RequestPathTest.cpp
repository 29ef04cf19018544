/*
 * Tests Mcu1Control's request path against a simulated board on a serial line. It covers frame
 * encoding, the decoding of every reply code, and the recovery after a lost, corrupt or refused
 * reply: a pause, a flush and at most one repeat. It also covers the ComError second frame, late,
 * split and stray replies, concurrent callers and abort. Each test gets a fresh board and control
 * with short recovery times, and reopen swaps in a new control when a test needs other settings or
 * port time-outs. Fault rules on the board shape the replies. The board's traffic recorder and the
 * captured log show how many requests went out and which recovery steps ran.
 */
#include "Mcu1ControlImpl.h"
#include "hal/Mcu1Control.h"
#include "hal/Mcu1ErrorCode.h"
#include "hal/McuFunctionCode.h"
#include "sim/BoardFrame.h"
#include "sim/SimulatedMcu1Board.h"

#include "ExpectedText.h"
#include "LogCapture.h"
#include "PortTestSupport.h"
#include "ReplyCollector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <optional>
#include <thread>

namespace Ondara::LibKelvoController {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Object = Mcu1Defines::Mcu1Object;
using Action = Mcu1Defines::Mcu1ActionId;
using Sim::Fault;
using Sim::FaultRule;
using Sim::SimulatedMcu1Board;
using Sim::TrafficRecorder;
using TestSupport::ascii;

using TestSupport::timeoutText;
/// Far above the board's reply times, which a loaded machine stretches; a reply ends the wait.
constexpr auto answeredReplyTimeout = 5000ms;

class Mcu1RequestPathTest : public ::testing::Test {
 protected:
  // The port time-out for exchanges the board answers; a reply ends the wait long before it runs
  // out.
  static constexpr auto replyTimeout = answeredReplyTimeout;
  /// For the tests whose requests get no reply.
  static constexpr auto lostReplyTimeout = 250ms;

  // The board must start, as value() presumes. The shortened pause, flush and ComError catch time
  // keep the recovery tests fast. Settings are set before the control is built, so a test that
  // changes them afterwards calls reopen to build a control that takes them.
  void SetUp() override {
    board = SimulatedMcu1Board::create().value();
    settings.recoveryPause = 20ms;
    settings.recoveryFlush = 100ms;
    settings.comErrorCatchTime = 100ms;
    control = std::make_unique<Impl::Mcu1Control>(TestSupport::openPort(board->devicePath(), replyTimeout), nullptr,
                                                  settings);
  }

  /// Replaces the control; the old one lets go of the line (shutting the board down) first.
  void reopen(std::chrono::milliseconds portTimeout = replyTimeout,
              SerialPortSettings portSettings = TestSupport::fastPortSettings()) {
    // The old control goes first so it releases the device before a new port opens it. The
    // recorder is cleared after that so its shut-down traffic does not count in the new control's
    // request totals.
    control.reset();
    board->recorder().clear();
    control = std::make_unique<Impl::Mcu1Control>(TestSupport::openPort(board->devicePath(), portTimeout, portSettings),
                                                  nullptr, settings);
  }

  /// Waits (bounded) until the port has taken the board's second ComError frame (a read's).
  bool secondComErrorFrameTaken() const {
    // Rebuilds the frame the board sends as its second ComError frame: the read function code with
    // reply code 15. It then waits for the port's log of receiving those exact bytes.
    Sim::BoardFrame second;
    second.functionCode = functionCodeNumber(McuFunctionCode::read);
    second.replyCode = 15;
    return logs.waitFor(L"Received: " + toHexString(second.encode()), 5s);
  }

  // The frames the board recorded for one function code; tests count them to see whether a repeat
  // was sent.
  std::vector<TrafficRecorder::Entry> requests(McuFunctionCode functionCode) const {
    return board->recorder().requests(functionCodeNumber(functionCode));
  }

  // Action 0x22 is made to last for duration. It is sent with sendFrame so its reply goes to the
  // collector later, and its 60 s time-out stays out of the way. The helper returns only once the
  // board runs the action, so the caller's next requests meet a busy board.
  void startLongAction(std::chrono::milliseconds duration, std::shared_ptr<TestSupport::ReplyCollector> collector) {
    board->setActionBehaviour(0x22, SimulatedMcu1Board::ActionBehaviour::lasting(duration));
    ASSERT_TRUE(control->sendFrame(McuFunctionCode::executeAction, 0x111001, collector->handler(),
                                   McuFrame::toValueBytes(0x22), 60s));
    ASSERT_TRUE(board->waitForActionRequest(0x22));
    ASSERT_TRUE(board->runningAction());
  }

  // First, so that it outlives the port's I/O thread, which logs.
  TestSupport::LogCapture logs;
  Mcu1ControlSettings settings;
  // Members are destroyed in reverse order, so the control lets go of the line while the board
  // still exists.
  std::unique_ptr<SimulatedMcu1Board> board;
  std::unique_ptr<Impl::Mcu1Control> control;
};

// A value with four distinct non-zero bytes, such as 0xDEADBEEF, shows each byte lands in place in
// the board's object. Each write is checked under the object's address on the board.
TEST_F(Mcu1RequestPathTest, ReadsWritesAndActionsSucceed) {
  const auto serial = control->readObject(Object::serialNumber, L"");
  ASSERT_TRUE(serial) << ascii(serial.error());
  EXPECT_EQ(*serial, (Bytes{0, 0, 0, 123}));
  EXPECT_EQ(requests(McuFunctionCode::read).front().bytes,
            (Bytes{0x60, 0x51, 0x30, 0x12, 0x00, 0x00, 0x00, 0x00, 0x1E, 0xFB}));

  const std::uint32_t warmup = 100;
  ASSERT_TRUE(control->writeObject(Object::ledWarmupTime, warmup, L"warm-up: "));
  EXPECT_EQ(board->objectValue(0x112052), 100u);
  const std::uint8_t channel = 7;
  ASSERT_TRUE(control->writeObject(Object::opticalChannel7, channel, L"channel 7: "));
  EXPECT_EQ(board->objectValue(0x112030), 7u);
  const std::uint32_t velocity = 0xDEADBEEF;
  ASSERT_TRUE(control->writeObject(Object::axisVelocity, velocity, L"velocity: ", 2U << 16));
  EXPECT_EQ(board->objectValue(0x332002), 0xDEADBEEFu);

  ASSERT_TRUE(control->executeAction(Action::inclinationMeasurement, L"Inclination: ", 3s, std::wstring(L"incl")));
  EXPECT_EQ(requests(McuFunctionCode::executeAction).front().bytes,
            (Bytes{0xA0, 0x11, 0x10, 0x01, 0x00, 0x00, 0x00, 0x25, 0xF2, 0xF5}));
}

TEST_F(Mcu1RequestPathTest, BoardRefusalsCarryTheDescription) {
  // 0x123456 is no object the board knows, so the board refuses it. The error is the caller's
  // description followed by the board's text for the refusal.
  const auto unknown = control->readObject(static_cast<Object>(0x123456), L"Reading nothing: ");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), L"Reading nothing: System in wrong state or command not found");
  EXPECT_EQ(requests(McuFunctionCode::read).size(), 2u);  // a refusal is repeated like a line failure
}

// One forced reply: the reply code and 32-bit value the board answers with to requestCode. A set
// payload means the request must succeed with those bytes; otherwise it must fail with error.
struct DecodingCase {
  McuFunctionCode requestCode;
  std::uint8_t replyCode;
  std::uint32_t value;
  std::optional<Bytes> payload;  // or else the error
  const wchar_t* error;
};

// In a code-7 reply the value's first byte is the error code and the second the axis. For example,
// 0x43320000 gives code 0x43 and axis '2' (0x32), hence Tray. 0x12000000 is no known code and
// prints as 18. Code 3 is accepted only for abortAction with value 0x10020002.
TEST_F(Mcu1RequestPathTest, EveryReplyCodeIsDecodedToItsText) {
  const DecodingCase cases[] = {
      {McuFunctionCode::read, 1, 0x01020304, Bytes{1, 2, 3, 4}, L""},
      {McuFunctionCode::read, 12, 0x0A0B0C0D, Bytes{10, 11, 12, 13}, L""},
      {McuFunctionCode::read, 2, 0x01020304, Bytes{}, L""},
      {McuFunctionCode::read, 3, 0x10020002, std::nullopt, L"Returned a SuccessWithMessage with wrong function code"},
      {McuFunctionCode::abortAction, 3, 0x10020002, Bytes{}, L""},
      {McuFunctionCode::abortAction, 3, 0x10020001, std::nullopt, L"Nothing to abort"},
      {McuFunctionCode::abortAction, 3, 0x10020003, std::nullopt,
       L"Unexpected message with the SuccessWithMessage function code"},
      {McuFunctionCode::read, 7, 0x43320000, std::nullopt, L"Motor motion timeout on axis: Tray"},
      {McuFunctionCode::read, 7, 0x43020000, std::nullopt, L"Motor motion timeout on unknow axis"},
      {McuFunctionCode::read, 7, 0x05000000, std::nullopt, L"Aborted by us"},
      {McuFunctionCode::read, 7, 0x12000000, std::nullopt, L"Unexpected data with the NoSuccessWithData: 18"},
      {McuFunctionCode::read, 8, 0, std::nullopt, L"No success without message"},
      {McuFunctionCode::read, 9, 1, std::nullopt, L"Invalid function code"},
      {McuFunctionCode::read, 9, 2, std::nullopt, L"Function code not allowed in that role"},
      {McuFunctionCode::read, 9, 0x10013, std::nullopt, L"Not a command object"},
      {McuFunctionCode::read, 9, 7, std::nullopt, L"Unexpected message with the NoSuccessWithMessage"},
      {McuFunctionCode::read, 13, 0, std::nullopt, L"System is busy running an action"},
      {McuFunctionCode::read, 14, 0, std::nullopt, L"Unexpected reset frame!"},
      {McuFunctionCode::reset, 14, 0, Bytes{}, L""},
      {McuFunctionCode::read, 15, 0, std::nullopt, L"COM Error"},
      {McuFunctionCode::read, 0, 0, std::nullopt, L"Success code unknow: 0"},
      {McuFunctionCode::read, 4, 0, std::nullopt, L"Success code unknow: 4"},
      {McuFunctionCode::read, 5, 0, std::nullopt, L"Success code unknow: 5"},
      {McuFunctionCode::read, 6, 0, std::nullopt, L"Success code unknow: 6"},
      {McuFunctionCode::read, 10, 0, std::nullopt, L"Success code unknow: 10"},
      {McuFunctionCode::read, 11, 0, std::nullopt, L"Success code unknow: 11"},
  };
  for (const DecodingCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "request " << int(functionCodeNumber(c.requestCode)) << " reply code "
                                    << int(c.replyCode));
    // Clearing first leaves only this case's rule on the board.
    board->clearFaults();
    FaultRule rule;
    rule.match.functionCode = functionCodeNumber(c.requestCode);
    rule.fault = Fault::reply(c.replyCode, c.value);
    board->addFault(rule);
    // Reads go to the serial number's object, the address the other read faults also match; the
    // other function codes use address 0.
    const std::uint32_t address = c.requestCode == McuFunctionCode::read ? 0x513012 : 0;
    // No time-out override and no retry description, so each case is a single exchange with no
    // repeat.
    const auto outcome =
        control->request(c.requestCode, address, McuFrame::toValueBytes(0), std::nullopt, std::nullopt);
    if (c.payload) {
      ASSERT_TRUE(outcome) << ascii(outcome.error());
      EXPECT_EQ(*outcome, *c.payload);
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error(), c.error);
    }
    // The board follows a code-15 reply with a second ComError frame. Waiting until the port has
    // taken it keeps it from answering the next case's read.
    if (c.replyCode == 15) {
      ASSERT_TRUE(secondComErrorFrameTaken());
    }
  }
}

// The second argument matters only for code 0x43, where it names the axis. Any code missing from
// the table is printed in decimal, as 0xFF becomes 255.
TEST(Mcu1ErrorCodeTest, EveryErrorCodeHasItsText) {
  const std::pair<std::uint8_t, const wchar_t*> cases[] = {
      {0x02, L"System busy"},
      {0x03, L"System in error state"},
      {0x04, L"System in wrong state or command not found"},
      {0x05, L"Aborted by us"},
      {0x23, L"Verification failed"},
      {0x31, L"Timeout or too many tries"},
      {0x32, L"Communication not successful"},
      {0x42, L"Motor homing timeout"},
      {0x44, L"Motor stop timeout"},
      {0x45, L"Motor start timeout"},
      {0x46, L"Motor position attempt without valid homing"},
      {0x51, L"Flashing timeout"},
      {0x52, L"Light engine in unknown state"},
      {0x53, L"Light engine not ready"},
      {0x54, L"Flash abortion timeout"},
      {0x55, L"Flash outside flash window"},
      {0x57, L"Light engine error"},
      {0x61, L"One or more system not ready for command"},
      {0x64, L"One or more sequence object not defined"},
      {0x65, L"Collision detected in commanded position"},
      {0x67, L"On target verification timeout"},
      {0x71, L"Inclination sensor sample acquisition timeout"},
      {0x76, L"Life time update overflow"},
      {0x78, L"Unlocking unsuccessful"},
      {0x79, L"Locking unsuccessful"},
      {0x81, L"Sever error of com module"},
      {0x98, L"Aborting error"},
      {0x99, L"Undefined error"},
      {0x00, L"Unexpected data with the NoSuccessWithData: 0"},
      {0xFF, L"Unexpected data with the NoSuccessWithData: 255"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(describeMcu1Error(code, 0), text) << int(code);
  const std::pair<std::uint8_t, const wchar_t*> axes[] = {
      {'1', L"Motor motion timeout on axis: Optics"}, {'2', L"Motor motion timeout on axis: Tray"},
      {'3', L"Motor motion timeout on axis: Focus"},  {'4', L"Motor motion timeout on axis: LED"},
      {2, L"Motor motion timeout on unknow axis"},    {'5', L"Motor motion timeout on unknow axis"},
  };
  // Axes come as the characters '1' to '4'; the number 2 and the character '5' both fall to the
  // unknown-axis text.
  for (const auto& [axis, text] : axes) EXPECT_EQ(describeMcu1Error(0x43, axis), text) << int(axis);
}

TEST_F(Mcu1RequestPathTest, DroppedReplyIsRecoveredByOneRepeatAfterPauseAndFlush) {
  // The instrument's own recovery: a 50 ms pause and a 1 s flush.
  settings = Mcu1ControlSettings{};
  // The short port time-out lets the dropped reply time out after 250 ms. With the defaults, the
  // repeat then comes no sooner than 250 + 50 + 1000 = 1300 ms after the first sending.
  reopen(lostReplyTimeout);
  // Lines logged before this read are counted so that only this read's lines are compared below.
  const std::size_t earlierLines = logs.messages(LibUtils::Log::mcu1).size();
  ASSERT_EQ(settings.recoveryPause, 50ms);
  ASSERT_EQ(settings.recoveryFlush, 1s);
  board->addFault(FaultRule::on(McuFunctionCode::read, 0x413011, Fault::noReply()));
  const auto start = std::chrono::steady_clock::now();
  const auto roll = control->readObject(Object::roll, L"Reading roll: ");
  ASSERT_TRUE(roll) << ascii(roll.error());

  const auto reads = requests(McuFunctionCode::read);
  ASSERT_EQ(reads.size(), 2u);
  // The repeat is the same frame, byte for byte.
  EXPECT_EQ(reads[0].bytes, reads[1].bytes);
  // The time-out runs from the request's sending, which the board's record of it may trail by
  // any time; the repeat comes the whole recovery after the sending.
  EXPECT_GE(reads[1].time - start, lostReplyTimeout + settings.recoveryPause + settings.recoveryFlush);

  auto lines = logs.messages(LibUtils::Log::mcu1);
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(earlierLines));
  // The order matters: time-out, recovery, flush, then the repeat.
  const std::vector<std::wstring> expected = {timeoutText, L"Frame error,  trying to recover", L"Flushed successfully",
                                              L"Gogo gadgeto retry read data"};
  EXPECT_EQ(lines, expected);
}

TEST_F(Mcu1RequestPathTest, BadCrcIsRecoveredByOneRepeat) {
  // Only the first reply to the pitch read carries a bad checksum, so the repeat succeeds.
  board->addFault(FaultRule::on(McuFunctionCode::read, 0x413012, Fault::badCrc()));
  const auto pitch = control->readObject(Object::pitch, L"Reading pitch: ");
  ASSERT_TRUE(pitch) << ascii(pitch.error());
  const auto reads = requests(McuFunctionCode::read);
  ASSERT_EQ(reads.size(), 2u);
  // With the fixture's 20 ms pause and 100 ms flush, the repeat is recorded at least 120 ms after
  // the first request.
  EXPECT_GE(reads[1].time - reads[0].time, settings.recoveryPause + settings.recoveryFlush);

  bool logged = false;
  // The last matching record decides, so an earlier error-level line cannot make up for a later
  // one at another level.
  for (const auto& record : logs.records()) {
    if (record.message.rfind(L"Data with the wrong checksum: 0x6141301200000000", 0) == 0) {
      logged = record.severity == LibUtils::Log::error && record.channel == LibUtils::Log::mcu1;
    }
  }
  EXPECT_TRUE(logged);
  EXPECT_TRUE(logs.contains(L"Wrong checksum, computed one is 0x"));
}

TEST_F(Mcu1RequestPathTest, TwoFailuresGiveTheDescriptionAndTheSecondError) {
  // The first attempt gets a bad checksum and the repeat gets a code-0x31 refusal. The error then
  // carries the second failure's text, not the checksum failure's.
  board->addFault(FaultRule::on(McuFunctionCode::read, 0x413011, Fault::badCrc(), 1));
  board->addFault(FaultRule::on(McuFunctionCode::read, 0x413011, Fault::reply(7, 0x31000000), 2));
  const auto roll = control->readObject(Object::roll, L"Reading roll: ");
  ASSERT_FALSE(roll);
  EXPECT_EQ(roll.error(), L"Reading roll: Timeout or too many tries");

  // The read below expects no reply, so the control is rebuilt with the short time-out.
  reopen(lostReplyTimeout);
  board->clearFaults();
  board->recorder().clear();
  // This rule drops the repeat's reply as well, as the failed read and its two recorded requests
  // show. The error is then the time-out text.
  board->addFault(FaultRule::on(McuFunctionCode::read, 0x413011, Fault::noReply(), 0));
  const auto lost = control->readObject(Object::roll, L"Reading roll: ");
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), L"Reading roll: " + timeoutText);
  EXPECT_EQ(requests(McuFunctionCode::read).size(), 2u);
}

TEST_F(Mcu1RequestPathTest, ActionWithoutRetryDescriptionReturnsItsFirstError) {
  // With no retry description, the first refusal ends the action: one request is sent and no
  // recovery runs.
  board->addFault(FaultRule::onAction(0x23, Fault::reply(7, 0x53000000), 0));
  const auto measured = control->executeAction(Action::ledMeasurement, L"Led measurement: ", 40s, std::nullopt);
  ASSERT_FALSE(measured);
  EXPECT_EQ(measured.error(), L"Led measurement: Light engine not ready");
  EXPECT_EQ(requests(McuFunctionCode::executeAction).size(), 1u);
  EXPECT_FALSE(logs.contains(L"Frame error"));
}

TEST_F(Mcu1RequestPathTest, ComErrorSecondFrameIsSwallowed) {
  // reply(15) with the default sends the second ComError frame too; see
  // MissingSecondComErrorFrameIsLogged for the case without it.
  board->addFault(FaultRule::on(McuFunctionCode::read, 0x513012, Fault::reply(15)));
  const auto refused =
      control->request(McuFunctionCode::read, 0x513012, McuFrame::toValueBytes(0), std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), L"COM Error");
  EXPECT_TRUE(logs.contains(L"trying to catch the second COM error message"));

  // The next read, sent once the second frame has been taken as the recovery's pause lets it, gets
  // its own reply, not the board's second ComError frame. (A request of the frame's function code
  // registered before the second frame arrives would be handed that frame: the port matches by
  // function code alone.)
  ASSERT_TRUE(secondComErrorFrameTaken());
  const auto serial = control->readObject(Object::serialNumber, L"");
  ASSERT_TRUE(serial) << ascii(serial.error());
  EXPECT_EQ(*serial, (Bytes{0, 0, 0, 123}));
  // Two reads: the refused one, not repeated without a retry description, and the serial read that
  // succeeded at once.
  EXPECT_EQ(requests(McuFunctionCode::read).size(), 2u);
  EXPECT_FALSE(logs.contains(L"Failed to catch the second COM error message"));

  // With a retry description the exchange recovers once.
  board->addFault(FaultRule::on(McuFunctionCode::read, 0x513012, Fault::reply(15)));
  const auto recovered = control->readObject(Object::serialNumber, L"");
  ASSERT_TRUE(recovered) << ascii(recovered.error());
  // Two more: the refused attempt and its one repeat.
  EXPECT_EQ(requests(McuFunctionCode::read).size(), 4u);
}

TEST_F(Mcu1RequestPathTest, MissingSecondComErrorFrameIsLogged) {
  // The third argument false leaves out the second frame, so the control's wait for it runs out
  // after comErrorCatchTime and is logged.
  board->addFault(FaultRule::on(McuFunctionCode::read, 0x513012, Fault::reply(15, 0, false)));
  const auto refused =
      control->request(McuFunctionCode::read, 0x513012, McuFrame::toValueBytes(0), std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(logs.waitFor(L"Failed to catch the second COM error message: " + timeoutText, 5s));
}

TEST_F(Mcu1RequestPathTest, SplitDelayedAndStrayRepliesAreHandled) {
  // The reply comes in three pieces 30 ms apart; the port puts them back together, so there is no
  // repeat.
  board->addFault(FaultRule::on(McuFunctionCode::read, 0x513012, Fault::split(3, 30ms)));
  ASSERT_TRUE(control->readObject(Object::serialNumber, L""));
  EXPECT_EQ(requests(McuFunctionCode::read).size(), 1u);

  // A 50 ms delay is well within the time-out, so this read also goes out once.
  board->addFault(FaultRule::on(McuFunctionCode::read, 0x513012, Fault::delay(50ms)));
  ASSERT_TRUE(control->readObject(Object::serialNumber, L""));
  EXPECT_EQ(requests(McuFunctionCode::read).size(), 2u);

  // A stray byte ahead of a reply spoils that exchange once; the repeat succeeds.
  board->addFault(FaultRule::on(McuFunctionCode::read, 0x513012, Fault::stray({0x00})));
  const auto serial = control->readObject(Object::serialNumber, L"");
  ASSERT_TRUE(serial) << ascii(serial.error());
  EXPECT_EQ(*serial, (Bytes{0, 0, 0, 123}));
  EXPECT_EQ(requests(McuFunctionCode::read).size(), 4u);
}

TEST_F(Mcu1RequestPathTest, WrongFunctionCodeIsRecovered) {
  // A reply carrying function code 7 does not match the read, so the exchange fails and is
  // repeated once.
  board->addFault(FaultRule::on(McuFunctionCode::read, 0x513012, Fault::wrongFunctionCode(7)));
  const auto serial = control->readObject(Object::serialNumber, L"");
  ASSERT_TRUE(serial) << ascii(serial.error());
  EXPECT_EQ(requests(McuFunctionCode::read).size(), 2u);
}

TEST_F(Mcu1RequestPathTest, BusyBoardRefusesASecondAction) {
  auto scan = TestSupport::ReplyCollector::make();
  // The 2 s action keeps the board busy while the second action is sent.
  startLongAction(2s, scan);
  const auto refused = control->executeAction(Action::inclinationMeasurement, L"Inclination measurement action: ", 3s,
                                              std::wstring(L"inclinaison measurement"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), L"Inclination measurement action: System is busy running an action");
  // Three action requests: the long one, and the refused action together with its one repeat.
  EXPECT_EQ(requests(McuFunctionCode::executeAction).size(), 3u);
}

// A reply arriving during another request's recovery flush used to be swallowed by the flush.
TEST_F(Mcu1RequestPathTest, ActionReplyDuringRecoveryFlushReachesItsRequest) {
  // The read times out after 250 ms and flushes from about 270 ms to 870 ms; the action ends
  // at 500 ms, in the middle of the flush.
  settings.recoveryFlush = 600ms;
  // The short time-out and the 600 ms flush set up the timing in the comment above.
  reopen(lostReplyTimeout);
  auto scan = TestSupport::ReplyCollector::make();
  startLongAction(500ms, scan);
  board->addFault(FaultRule::on(McuFunctionCode::read, 0x413011, Fault::noReply()));

  std::atomic<bool> stop{false};
  // Keep-alives keep other traffic on the line throughout the read's recovery. Each must still get
  // its own reply.
  std::thread keepAlive([&] {
    while (!stop) {
      EXPECT_TRUE(control->request(McuFunctionCode::keepAlive, 0, McuFrame::toValueBytes(0), std::nullopt,
                                   std::wstring(L"keep-alive")));
      std::this_thread::sleep_for(20ms);  // the pace of the keep-alives, not a wait
    }
  });
  const auto roll = control->readObject(Object::roll, L"Reading roll: ");
  stop = true;
  keepAlive.join();

  ASSERT_TRUE(roll) << ascii(roll.error());
  // The long action's reply must reach its collector even though it arrived during the flush, and
  // it must decode as a success.
  const auto reply = scan->wait(5s);
  ASSERT_TRUE(reply);
  ASSERT_TRUE(*reply) << ascii(reply->error());
  EXPECT_TRUE(control->decodeReply(**reply));
}

// A reply that comes after its request's time-out used to end the next request: with the
// function-code mismatch text when that request had another code, or as its answer, with the
// wrong value, when it had the same code.
TEST_F(Mcu1RequestPathTest, LateReplyEndsNoLaterRequest) {
  auto portSettings = TestSupport::fastPortSettings();
  // The grace has to outlast the late reply's arrival, about 350 ms after the read was sent.
  portSettings.lateReplyGrace = 3s;  // far longer than the late reply takes, even under load
  reopen(lostReplyTimeout, portSettings);
  // A roll value unlike the serial number's 123 shows whether the same-code case got its own reply
  // or the late one.
  board->setObjectValue(0x413011, 0x11223344);
  struct Case {
    const char* name;
    McuFunctionCode functionCode;
    std::uint32_t address;
    Bytes payload;
  };
  const Case cases[] = {
      {"another function code", McuFunctionCode::write, 0x112042, Bytes{}},
      {"the same function code", McuFunctionCode::read, 0x413011, Bytes{0x11, 0x22, 0x33, 0x44}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    board->clearFaults();
    // The serial number's reply comes 100 ms after its time-out, while the next request waits for
    // its own, slow reply.
    board->addFault(FaultRule::on(McuFunctionCode::read, 0x513012, Fault::delay(lostReplyTimeout + 100ms)));
    board->addFault(FaultRule::on(c.functionCode, c.address, Fault::delay(200ms)));
    const auto serial =
        control->request(McuFunctionCode::read, 0x513012, McuFrame::toValueBytes(0), std::nullopt, std::nullopt);
    ASSERT_FALSE(serial);
    EXPECT_EQ(serial.error(), timeoutText);

    const auto next = control->request(c.functionCode, c.address, McuFrame::toValueBytes(0), 5s, std::nullopt);
    ASSERT_TRUE(next) << ascii(next.error());
    // A write's reply carries no payload; the read gets the roll value set above.
    EXPECT_EQ(*next, c.payload);
    // The late reply went nowhere; the line is clean for the next exchange.
    const auto roll = control->readObject(Object::roll, L"Reading roll: ");
    ASSERT_TRUE(roll) << ascii(roll.error());
    EXPECT_EQ(*roll, (Bytes{0x11, 0x22, 0x33, 0x44}));
  }
}

// A port reader that ran late found the first byte of a reply and the reply's time-out due
// together; the time-out threw that byte away, and the rest of the reply ran into the next one,
// which then failed its checksum.
TEST_F(Mcu1RequestPathTest, ReplyBegunWhenItsTimeOutIsDueLeavesTheNextReplyWhole) {
  // The keep-alive's reply comes while the handler of another reply holds the reader up, which
  // it does until the keep-alive's time-out is due.
  board->addFault(FaultRule::on(McuFunctionCode::keepAlive, 0, Fault::delay(30ms)));
  auto keepAlive = TestSupport::ReplyCollector::make();
  ASSERT_TRUE(control->sendFrame(McuFunctionCode::keepAlive, 0, keepAlive->handler(), McuFrame::toValueBytes(0), 80ms));
  // Taken just after sending, so it lies at about the keep-alive's time-out point.
  const auto due = std::chrono::steady_clock::now() + 80ms;
  std::promise<void> release;
  auto released = release.get_future().share();
  // The read's handler blocks until released, which stalls the port's reader with whatever has
  // arrived after it left unread.
  ASSERT_TRUE(control->sendFrame(
      McuFunctionCode::read, 0x513012, [released](const FrameResult&) { released.wait(); }, McuFrame::toValueBytes(0),
      5s));
  // Waits until the board has sent both replies, so the keep-alive's bytes are on the line while
  // the reader is held.
  ASSERT_TRUE(board->recorder().waitUntil(
      [](const std::vector<TrafficRecorder::Entry>& entries) {
        return std::count_if(entries.begin(), entries.end(), [](const TrafficRecorder::Entry& entry) {
                 return entry.direction == TrafficRecorder::Direction::fromBoard;
               }) >= 2;
      },
      5s));
  // Releasing at the due time makes the reader find the keep-alive's first byte and its time-out
  // due together.
  std::this_thread::sleep_until(due);
  release.set_value();

  const auto outcome = keepAlive->wait();
  ASSERT_TRUE(outcome);
  // Either outcome is accepted for the keep-alive itself; a failure must be the plain time-out.
  if (!*outcome) {
    EXPECT_EQ(outcome->error(), timeoutText);
  }
  // The check that matters: the next keep-alive gets a whole reply that passes its checksum.
  const auto next =
      control->request(McuFunctionCode::keepAlive, 0, McuFrame::toValueBytes(0), std::nullopt, std::nullopt);
  ASSERT_TRUE(next) << ascii(next.error());
  EXPECT_EQ(*next, (Bytes{0, 0, 0, 1}));
}

TEST_F(Mcu1RequestPathTest, ClosedLineFailsRequestsWithoutWaitingForTimeouts) {
  // A 60 s time-out shows that finishing within 10 s comes from the closed line, not from a
  // time-out running out.
  reopen(60s);
  board->closeLine();
  // The thread hands back the error text alone: a future of the whole result trips a false
  // -Wfree-nonheap-object in GCC 12.
  auto roll = std::async(std::launch::async, [this] {
    const auto outcome = control->readObject(Object::roll, L"Reading roll: ");
    return outcome ? std::optional<std::wstring>() : outcome.error();
  });
  ASSERT_EQ(roll.wait_for(10s), std::future_status::ready);
  const auto error = roll.get();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->rfind(L"Reading roll: ", 0), 0u) << ascii(*error);
  // The recovery's flush fails on the closed line and is logged.
  EXPECT_TRUE(logs.contains(L"Flushed failed: "));
}

TEST_F(Mcu1RequestPathTest, ConcurrentRequestsOfDifferentKindsEachGetTheirReply) {
  // Read back as FF FF FF 9C, a value whose bytes differ from the keep-alive's reply.
  board->setObjectValue(0x413011, 0xFFFFFF9C);
  auto reads = std::async(std::launch::async, [this] {
    for (int i = 0; i < 20; ++i) {
      const auto roll = control->readObject(Object::roll, L"Reading roll: ");
      if (!roll || *roll != Bytes{0xFF, 0xFF, 0xFF, 0x9C}) return false;
    }
    return true;
  });
  auto writes = std::async(std::launch::async, [this] {
    // Each thread waits for each reply before its next request. So the writes arrive in order and
    // the last value, 19, remains.
    for (std::uint32_t i = 0; i < 20; ++i) {
      if (!control->writeObject(Object::flashWindow, i, L"window: ")) return false;
    }
    return true;
  });
  auto keepAlives = std::async(std::launch::async, [this] {
    for (int i = 0; i < 20; ++i) {
      const auto state = control->request(McuFunctionCode::keepAlive, 0, McuFrame::toValueBytes(0), std::nullopt,
                                          std::wstring(L"keep-alive"));
      if (!state || *state != Bytes{0, 0, 0, 1}) return false;
    }
    return true;
  });
  EXPECT_TRUE(reads.get());
  EXPECT_TRUE(writes.get());
  EXPECT_TRUE(keepAlives.get());
  // The flash window's object on the board holds the last of the twenty writes.
  EXPECT_EQ(board->objectValue(0x112042), 19u);
}

TEST_F(Mcu1RequestPathTest, AbortStopsTheRunningAction) {
  auto homing = TestSupport::ReplyCollector::make();
  // A 60 s action stays running until the abort stops it.
  startLongAction(60s, homing);
  ASSERT_TRUE(control->abort());
  EXPECT_TRUE(logs.contains(L"Aborting current action"));
  const auto reply = homing->wait(5s);
  ASSERT_TRUE(reply && *reply);
  // The aborted action's own reply decodes to the board's code 5, Aborted by us.
  const auto decoded = control->decodeReply(**reply);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), L"Aborted by us");
  EXPECT_FALSE(board->runningAction());
}

// Uses the public Mcu1Control, which takes only the port and settings, to test abort through that
// interface.
class Mcu1ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board = SimulatedMcu1Board::create().value();
    Mcu1ControlSettings settings;
    settings.recoveryPause = 20ms;
    settings.recoveryFlush = 100ms;
    control = std::make_unique<Mcu1Control>(TestSupport::openPort(board->devicePath(), answeredReplyTimeout), settings);
  }

  std::unique_ptr<SimulatedMcu1Board> board;
  std::unique_ptr<Mcu1Control> control;
};

TEST_F(Mcu1ControlTest, AbortWithNothingRunningIsRefusedTwice) {
  // With no action running, the board answers code 3 with the nothing-to-abort value. The abort is
  // repeated once and refused again.
  const auto aborted = control->abort();
  ASSERT_FALSE(aborted);
  EXPECT_EQ(aborted.error(), L"Nothing to abort");
  const auto frames = board->recorder().requests(functionCodeNumber(McuFunctionCode::abortAction));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].bytes, (Bytes{0xB0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x74, 0x0B}));
}

}  // namespace
}  // namespace Ondara::LibKelvoController
