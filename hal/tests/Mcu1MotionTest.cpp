/*
 * Exercises the MCU1 control's motion against a simulated board: moveTo, parking during
 * initialisation, axis locking and homing. Each test sets the board's action behaviour and faults.
 * A move writes four axis targets in order and then requests an action. moveTo returns once the
 * request is sent, and the outcome arrives later as moveFinished or errorOccurred on another
 * thread, where the bench's recorder collects it. While an action is outstanding, further actions
 * are refused before reaching the board, but reads still go through.
 */
#include "Mcu1TestBench.h"
#include "PortTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace Ondara::LibKelvoController {
namespace {

using namespace std::chrono_literals;
using Sim::Fault;
using Sim::FaultRule;
using Sim::SimulatedMcu1Board;
using TestSupport::actionOf;
using TestSupport::ascii;
using TestSupport::BoardRequest;
using TestSupport::Mcu1TestBench;
using TestSupport::SignalRecorder;
using TestSupport::writeOf;
using Requests = std::vector<BoardRequest>;
using Kind = SignalRecorder::Kind;
using Behaviour = SimulatedMcu1Board::ActionBehaviour;

using TestSupport::timeoutText;
using TestSupport::positioning;
using TestSupport::refusalText;

// Builds one move's requests: optics, tray, focus and LED targets written to 0x114011 through
// 0x114014, then the action. Signed targets go out as two's-complement words, so -5 is written as
// 0xFFFFFFFB.
Requests moveRequests(std::int32_t optics, std::int32_t tray, std::int32_t focus, std::int32_t led,
                      std::uint8_t action = positioning) {
  return {writeOf(0x114011, static_cast<std::uint32_t>(optics)), writeOf(0x114012, static_cast<std::uint32_t>(tray)),
          writeOf(0x114013, static_cast<std::uint32_t>(focus)), writeOf(0x114014, static_cast<std::uint32_t>(led)),
          actionOf(action)};
}

class Mcu1MotionTest : public ::testing::Test {
 protected:
  // Every test starts from an initialised control, so the positioning profile is already
  // programmed and a move sends only moveRequests.
  void SetUp() override { bench.initialise(); }

  Mcu1TestBench bench;
};

TEST_F(Mcu1MotionTest, MoveToWritesTheTargetsAndReturnsBeforeTheBoardAnswers) {
  // The action lasts 300 ms, so no signal can have arrived by the time moveTo returns.
  bench.board->setActionBehaviour(positioning, Behaviour::lasting(300ms));
  ASSERT_TRUE(bench.control->moveTo({1000, 2000, 2000, 3}, false));
  EXPECT_TRUE(bench.signals->events().empty());
  ASSERT_TRUE(bench.waitForRequests(McuFunctionCode::executeAction, 1));
  EXPECT_EQ(bench.board->runningAction(), positioning);
  EXPECT_EQ(bench.requests(), moveRequests(1000, 2000, 2000, 3));  // the positioning profile is in force already

  const auto events = bench.outcomes();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Kind::moveFinished);
  EXPECT_NE(events[0].thread, std::this_thread::get_id());
  EXPECT_TRUE(bench.logs.contains(L"MoveTo returned"));
}

TEST_F(Mcu1MotionTest, VariantChoosesTheSecondPositioningAction) {
  // With the variant flag set, the action sent is 0x27 instead of positioning; the negative
  // targets exercise the signed conversion.
  ASSERT_TRUE(bench.control->moveTo({-5, 6, -7, 8}, true));
  const auto events = bench.outcomes();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Kind::moveFinished);
  EXPECT_EQ(bench.requests(), moveRequests(-5, 6, -7, 8, 0x27));
}

TEST_F(Mcu1MotionTest, FocusBeyondTheLimitIsRefusedBeforeItIsWritten) {
  // Focus 2001 is one above the maximum of 2000. Targets are written in order and the limit is
  // checked when focus is reached, so optics and tray have already gone out while focus and the
  // action never do.
  const auto moved = bench.control->moveTo({1000, 2000, 2001, 3}, false);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), L"focus 2001 is beyond maximum authorized focus 2000");
  EXPECT_EQ(bench.requests(), (Requests{writeOf(0x114011, 1000), writeOf(0x114012, 2000)}));
  ASSERT_TRUE(bench.waitForNextKeepAlive());
  EXPECT_TRUE(bench.signals->events().empty());
  // The refused move holds nothing back.
  ASSERT_TRUE(bench.control->moveTo({1000, 2000, 2000, 3}, false));
  EXPECT_EQ(bench.outcomes().size(), 1u);
}

TEST_F(Mcu1MotionTest, BoardRefusalIsEmittedAsItsTextAlone) {
  // Without an occurrence, the fault spoils only the first positioning reply. The emitted error is
  // the board's message alone, with no step name in front.
  bench.board->addFault(FaultRule::onAction(positioning, Fault::reply(7, 0x43320000)));
  ASSERT_TRUE(bench.control->moveTo({1, 2, 3, 4}, false));
  const auto events = bench.outcomes();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Kind::errorOccurred);
  EXPECT_EQ(events[0].text, L"Motor motion timeout on axis: Tray");
  EXPECT_TRUE(bench.board->recorder().requests(11).empty());  // nothing to abort
}

struct LostReplyCase {
  std::chrono::milliseconds actionDuration;
  const wchar_t* ending;
};

TEST(Mcu1LostMoveTest, LostReplyAbortsTheActionAndReportsOnce) {
  // Each case builds its own bench with a shortened move timeout, so the lost reply ends the wait
  // quickly and the control aborts. With a 10 s action the abort stops a running move; with 1 ms
  // there is nothing left to stop, and the ending text tells the two apart. Either way exactly one
  // error is emitted.
  auto settings = TestSupport::fastMcu1Settings();
  settings.moveTimeout = Mcu1TestBench::lostReplyTimeout;
  const LostReplyCase cases[] = {
      {10s, L". Aborted by Mcu1Control."},  // still moving when the time is up
      {1ms, L". Nothing to abort"},         // done, but its reply was lost
  };
  for (const LostReplyCase& c : cases) {
    Mcu1TestBench bench(Mcu1TestBench::Mode::publicControl, settings);
    ASSERT_TRUE(bench.control->initialize(TestSupport::simulatedMcu1Configuration(), true));
    bench.board->setActionBehaviour(positioning, Behaviour::lasting(c.actionDuration));
    bench.board->addFault(FaultRule::onAction(positioning, Fault::noReply()));
    ASSERT_TRUE(bench.control->moveTo({1, 2, 3, 4}, false));
    const auto events = bench.outcomes();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::errorOccurred);
    EXPECT_EQ(events[0].text, L"Move to failed: " + timeoutText + c.ending);
    EXPECT_TRUE(bench.logs.contains(L"Abort the moveTo action"));
    EXPECT_FALSE(bench.board->runningAction());
    bench.board->setActionBehaviour(positioning, Behaviour::lasting(1ms));  // for the park of the shut-down
  }
}

// The positioning reply used to be handled, and its signals emitted, on the port's I/O thread with
// the port's lock held: a slot that asked the board anything blocked the very thread that had to
// bring the answer.
TEST_F(Mcu1MotionTest, SlotsOfAMoveMayTalkToTheBoard) {
  // The first move fails, and its error slot repeats the move from inside the signal; the repeat
  // succeeds because the fault takes only one reply. The moveFinished slot sits at the front, so
  // it reads the serial number before the recorder sees the end.
  bench.board->addFault(FaultRule::onAction(positioning, Fault::reply(7, 0x43310000)));
  std::atomic<int> repeats{0};
  std::atomic<bool> serialRead{false};
  boost::signals2::scoped_connection onError = bench.control->errorOccurred.connect([&](const std::wstring&) {
    // Repeat the failed move right from the slot, as a caller retrying a move would.
    ++repeats;
    EXPECT_TRUE(bench.control->moveTo({1, 2, 3, 4}, false));
  });
  // Ahead of the bench's recorder, so the read is done once the recorder has the move's end.
  boost::signals2::scoped_connection onFinished = bench.control->moveFinished.connect(
      [&] {
        const auto serial = bench.control->getSerialNumber();
        serialRead = serial && *serial == L"123";
      },
      boost::signals2::at_front);
  ASSERT_TRUE(bench.control->moveTo({1, 2, 3, 4}, false));
  const auto events = bench.outcomes(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, Kind::errorOccurred);
  EXPECT_EQ(events[1].kind, Kind::moveFinished);
  EXPECT_EQ(repeats.load(), 1);
  EXPECT_TRUE(serialRead.load());
}

// Two actions outstanding under one function code used to take each other's replies.
TEST_F(Mcu1MotionTest, SecondActionIsRefusedWhileOneIsOutstanding) {
  // The 400 ms move keeps an action outstanding while the other calls run, and the wait makes sure
  // its request has already been sent.
  bench.board->setActionBehaviour(positioning, Behaviour::lasting(400ms));
  ASSERT_TRUE(bench.control->moveTo({1, 2, 3, 4}, false));
  ASSERT_TRUE(bench.waitForRequests(McuFunctionCode::executeAction, 1));
  const auto sentBefore = bench.requests();

  const auto secondMove = bench.control->moveTo({5, 6, 7, 8}, false);
  ASSERT_FALSE(secondMove);
  EXPECT_EQ(secondMove.error(), refusalText);
  const auto tilt = bench.control->measureInclination();
  ASSERT_FALSE(tilt);
  EXPECT_EQ(tilt.error(), L"Inclination measurement action: " + refusalText);
  AcquisitionSequence sequence{100, {{ChannelVolpiIndex{1}, {100}}}};
  const auto scan = bench.control->scan({0, 0, 0}, std::move(sequence));
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error(), refusalText);
  EXPECT_EQ(bench.requests(), sentBefore);  // nothing of them reached the board
  // Reads and the abort are not actions.
  EXPECT_TRUE(bench.control->getSerialNumber());

  const auto events = bench.outcomes();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Kind::moveFinished);
  // Once the move's end has been signalled, a new action is accepted again.
  EXPECT_TRUE(bench.control->measureInclination());
}

TEST_F(Mcu1MotionTest, ParkIsRetriedOnceWithTheWholeSequence) {
  // initialize parks with a move to 10, 20, 30, 4. The fault fails only the first park, which is
  // logged and retried. The retry writes all four targets again, so the last requests are the park
  // sequence twice.
  bench.board->addFault(FaultRule::onAction(positioning, Fault::reply(7, 0x46000000)));
  const auto initialised = bench.control->initialize(TestSupport::simulatedMcu1Configuration(), true);
  ASSERT_TRUE(initialised) << ascii(initialised.error());
  EXPECT_TRUE(bench.logs.contains(
      L"MCU1 failed to park: Failed to execute positioning: Motor position attempt without valid homing, retrying..."));
  const auto sent = bench.requests();
  const Requests park = moveRequests(10, 20, 30, 4);
  Requests twice = park;
  twice.insert(twice.end(), park.begin(), park.end());
  ASSERT_GE(sent.size(), twice.size());
  // The profile was complete after the first attempt; both attempts write the targets and move.
  EXPECT_EQ(Requests(sent.end() - static_cast<std::ptrdiff_t>(twice.size()), sent.end()), twice);
  EXPECT_TRUE(bench.logs.contains(L"Parked"));
}

TEST_F(Mcu1MotionTest, ParkFailingTwiceFailsTheInitialisation) {
  // Occurrence 0 fails every positioning, so the retry fails too and initialize returns the
  // board's message after the step name. The faults are cleared afterwards so that later
  // positioning succeeds.
  bench.board->addFault(FaultRule::onAction(positioning, Fault::reply(7, 0x46000000), 0));
  const auto initialised = bench.control->initialize(TestSupport::simulatedMcu1Configuration(), true);
  ASSERT_FALSE(initialised);
  EXPECT_EQ(initialised.error(), L"Failed to execute positioning: Motor position attempt without valid homing");
  bench.board->clearFaults();
}

TEST(Mcu1AxesTest, FailedUnlockingReportsTheSolenoidsAndLocksTheAxes) {
  // Runs on the implementation with the short lost-reply timeout. When unlock action 0x13 fails,
  // the solenoid state from 0x113080 is listed axis by axis in the error, and the axes count as
  // locked.
  Mcu1TestBench bench(Mcu1TestBench::Mode::implementation, TestSupport::fastMcu1Settings(), {},
                      Mcu1TestBench::lostReplyTimeout);
  bench.board->setActionBehaviour(0x13, Behaviour::failing(0x78));
  bench.board->setObjectValue(0x113080, 0x55000000);
  const auto unlocked = bench.impl->unlockAxes();
  ASSERT_FALSE(unlocked);
  EXPECT_EQ(unlocked.error(),
            L"Failed to move solenoids: axis 0 unlocked, axis 1 unlocked, axis 2 unlocked, axis 3 unlocked, ");
  EXPECT_TRUE(bench.impl->axesLocked());

  // A homing clears the lock before its action, even when the homing fails.
  bench.board->setActionBehaviour(0x21, Behaviour::failing(0x42));
  const auto homed = bench.impl->home();
  ASSERT_FALSE(homed);
  EXPECT_EQ(homed.error(), L"Execute homing: Motor homing timeout");
  EXPECT_FALSE(bench.impl->axesLocked());

  // reportSolenoidState reads the same object, and its lost reply returns with the read's
  // description in front.
  bench.board->addFault(FaultRule::on(McuFunctionCode::read, 0x113080, Fault::noReply(), 0));
  const auto report = bench.impl->reportSolenoidState();
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), L"Reading solenoid state: " + timeoutText);
  bench.board->clearFaults();
}

TEST_F(Mcu1MotionTest, DeletingTheControlDuringAMoveIsClean) {
  // The 5 s move is still running on the board when the control is deleted; the pending
  // positioning ends with the refusal text, which is logged.
  bench.board->setActionBehaviour(positioning, Behaviour::lasting(5s));
  ASSERT_TRUE(bench.control->moveTo({1, 2, 3, 4}, false));
  ASSERT_TRUE(bench.board->waitForActionRequest(positioning));
  ASSERT_TRUE(bench.board->runningAction());
  bench.deleteControl();
  EXPECT_TRUE(bench.logs.contains(L"Failed to execute positioning: " + refusalText));
}

}  // namespace
}  // namespace Ondara::LibKelvoController
