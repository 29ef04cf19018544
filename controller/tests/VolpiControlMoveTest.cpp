/*
 * Checks that VolpiControl repeats a failed MCU1 move once. The fake board is scripted with call
 * results and move endings, and VolpiSignalRecorder collects what the device emits so the test can
 * wait on it and inspect it. The cases are a failure that gets repeated, a second failure or a
 * refused repetition reported as one error, rearming after every move, and errors outside a move.
 * They also destroy the device while its repetition thread sits in a board call, and from that
 * thread itself.
 */
#include "FakeCameraControl.h"
#include "FakeMcu1Control.h"
#include "LogCapture.h"
#include "VirtualClock.h"
#include "VolpiSignalRecorder.h"
#include "controller/VolpiControl.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace Ondara::TestSupport {
namespace {

using namespace LibKelvoController;
using Kind = VolpiSignalRecorder::Kind;
using Timing = ActionEnding::Timing;

// Two distinct axis sets let expectMoves tell which request each board call belonged to.
const AxisValues<std::int32_t> target{100, 200, 300, 400};
const AxisValues<std::int32_t> otherTarget{1, 2, 3, 4};

// Builds the error value that a scripted moveTo result uses to refuse a call at once.
tl::unexpected<std::wstring> refusal(const wchar_t* text) { return tl::make_unexpected(std::wstring(text)); }

// Members are built in order and destroyed in reverse. So the recorder connects to a device that
// already exists, and the device is gone before the fakes and the clock it uses.
struct MoveBench {
  FakeMcu1Control mcu1;
  FakeCameraControl camera;
  VirtualClock clock{VirtualClock::Mode::manual};
  VolpiControl device{mcu1, camera, clock};
  VolpiSignalRecorder signals{device};
};

// Compares every recorded board call with the expected targets, axis by axis, and checks that each
// carried the same variant flag, so a repetition that changed any argument fails.
void expectMoves(const FakeMcu1Control& mcu1, const std::vector<AxisValues<std::int32_t>>& targets, bool variant) {
  const auto moves = mcu1.moveCalls();
  ASSERT_EQ(moves.size(), targets.size());
  for (std::size_t i = 0; i < moves.size(); ++i) {
    EXPECT_EQ(moves[i].target.optics, targets[i].optics);
    EXPECT_EQ(moves[i].target.tray, targets[i].tray);
    EXPECT_EQ(moves[i].target.focus, targets[i].focus);
    EXPECT_EQ(moves[i].target.led, targets[i].led);
    EXPECT_EQ(moves[i].variant, variant);
  }
}

TEST(VolpiControlMoveTest, OneFailureIsRepeatedWithTheSameArguments) {
  // The board's signal may come on its own thread or inside the call that started the move.
  for (const Timing timing : {Timing::anotherThread, Timing::callerThread}) {
    SCOPED_TRACE(static_cast<int>(timing));
    LogCapture log;
    MoveBench bench;
    bench.mcu1.script.moveEnding.push(ActionEnding::fails(L"axis 2 stalled", timing));
    bench.mcu1.script.moveEnding.push(ActionEnding::succeeds(timing));

    ASSERT_TRUE(bench.device.moveTo(target, true));
    ASSERT_TRUE(bench.signals.waitFor(1));
    ASSERT_TRUE(bench.mcu1.waitIdle());

    const auto events = bench.signals.events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].kind, Kind::moveFinished);
    expectMoves(bench.mcu1, {target, target}, true);
    // The first failure shows up only as one warning in the log and is not emitted as an error.
    EXPECT_EQ(log.messages(LibUtils::Log::general), std::vector<std::wstring>{L"MoveTo failed, retrying..."});
    EXPECT_EQ(log.lines().at(0).severity, LibUtils::Log::warn);
  }
}

TEST(VolpiControlMoveTest, TwoFailuresGiveExactlyOneErrorWithTheSecondText) {
  for (const Timing timing : {Timing::anotherThread, Timing::callerThread}) {
    SCOPED_TRACE(static_cast<int>(timing));
    auto bench = std::make_unique<MoveBench>();
    bench->mcu1.script.moveEnding.push(ActionEnding::fails(L"first failure", timing));
    bench->mcu1.script.moveEnding.push(ActionEnding::fails(L"second failure", timing));

    ASSERT_TRUE(bench->device.moveTo(target, false));
    ASSERT_TRUE(bench->signals.waitFor(1));
    ASSERT_TRUE(bench->mcu1.waitIdle());

    const auto events = bench->signals.events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].kind, Kind::errorOccurred);
    // The first failure's text is never emitted; only the repetition's failure reaches receivers.
    EXPECT_EQ(events[0].text, L"second failure");
    expectMoves(bench->mcu1, {target, target}, false);
  }
}

TEST(VolpiControlMoveTest, RepetitionRefusedAtOnceIsTheError) {
  MoveBench bench;
  // The first call is accepted and ends in failure. The repetition is then refused inside the call
  // itself, and that refusal's text becomes the error.
  bench.mcu1.script.moveTo.push({});
  bench.mcu1.script.moveTo.push(refusal(L"board busy"));
  bench.mcu1.script.moveEnding.push(ActionEnding::fails(L"first failure"));

  ASSERT_TRUE(bench.device.moveTo(target, true));
  ASSERT_TRUE(bench.signals.waitFor(1));
  ASSERT_TRUE(bench.mcu1.waitIdle());

  const auto events = bench.signals.events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].kind, Kind::errorOccurred);
  EXPECT_EQ(events[0].text, L"board busy");
  // The error is raised from the thread that made the repetition, not from the test thread that
  // started the move.
  EXPECT_NE(events[0].thread, std::this_thread::get_id());
  expectMoves(bench.mcu1, {target, target}, true);
}

TEST(VolpiControlMoveTest, NextMoveIsRepeatedAgainAfterASuccessOrARefusal) {
  MoveBench bench;
  // A successful move, then one refused at once: each leaves the next move armed again.
  ASSERT_TRUE(bench.device.moveTo(otherTarget, false));
  ASSERT_TRUE(bench.signals.waitFor(1));
  bench.mcu1.script.moveTo.push(refusal(L"not homed"));
  // A refusal at once goes back to the caller and emits nothing, yet it still counts as a recorded
  // board call.
  const auto refused = bench.device.moveTo(otherTarget, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), L"not homed");

  bench.mcu1.script.moveEnding.push(ActionEnding::fails(L"stalled"));
  ASSERT_TRUE(bench.device.moveTo(target, false));
  ASSERT_TRUE(bench.signals.waitFor(2));
  ASSERT_TRUE(bench.mcu1.waitIdle());

  const auto events = bench.signals.events();
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].kind, Kind::moveFinished);
  EXPECT_EQ(events[1].kind, Kind::moveFinished);
  // The calls are otherTarget accepted, otherTarget refused, then target failed and target
  // repeated.
  expectMoves(bench.mcu1, {otherTarget, otherTarget, target, target}, false);
}

TEST(VolpiControlMoveTest, ErrorWithoutAMoveIsPassedOnAndStartsNoMove) {
  MoveBench bench;
  ASSERT_TRUE(bench.mcu1.emitError(L"keep-alive lost"));
  const auto events = bench.signals.events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].kind, Kind::errorOccurred);
  EXPECT_EQ(events[0].text, L"keep-alive lost");
  // An error that arrives with no move armed is forwarded unchanged, and no repetition is
  // attempted.
  EXPECT_EQ(bench.mcu1.calls.count("moveTo"), 0U);
}

TEST(VolpiControlMoveTest, AnyErrorDuringAnArmedMoveCountsAsItsFailure) {
  MoveBench bench;
  // The scripted ending never comes, so only the emitted error can end the first move.
  bench.mcu1.script.moveEnding.push(ActionEnding::never());
  ASSERT_TRUE(bench.device.moveTo(target, true));
  // A light-engine error while the move runs: the move is repeated, the text is not passed on.
  ASSERT_TRUE(bench.mcu1.emitError(L"light engine overheated"));
  ASSERT_TRUE(bench.signals.waitFor(1));
  ASSERT_TRUE(bench.mcu1.waitIdle());
  const auto events = bench.signals.events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].kind, Kind::moveFinished);
  expectMoves(bench.mcu1, {target, target}, true);
}

/// An MCU1 control whose second move blocks inside the call until the test releases it, as a board
/// exchange that takes its time.
class SlowRepetitionMcu1 : public FakeMcu1Control {
 public:
  // The second moveTo call, seen when one is already recorded, waits here until release or ten
  // seconds pass, then continues with the fake's usual behaviour. The bound keeps a broken test
  // from hanging forever.
  Result moveTo(AxisValues<std::int32_t> position, bool variant) override {
    if (calls.count("moveTo") == 1) {
      std::unique_lock<std::mutex> lock(mutex);
      entered = true;
      changed.notify_all();
      changed.wait_for(lock, std::chrono::seconds(10), [this] { return released; });
    }
    return FakeMcu1Control::moveTo(position, variant);
  }
  bool waitEntered() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [this] { return entered; });
  }
  // released is set under the lock so that a waiter cannot test it and then miss the notification.
  void release() {
    {
      std::lock_guard<std::mutex> guard(mutex);
      released = true;
    }
    changed.notify_all();
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
};

TEST(VolpiControlMoveTest, DestroyingTheDeviceDuringARepetitionJoinsItsThread) {
  SlowRepetitionMcu1 mcu1;
  FakeCameraControl camera;
  auto device = std::make_unique<VolpiControl>(mcu1, camera);
  mcu1.script.moveEnding.push(ActionEnding::fails(L"stalled"));
  // The first move fails, which starts the repetition; the repetition's ending never arrives, so
  // only destruction ends it.
  mcu1.script.moveEnding.push(ActionEnding::never());

  ASSERT_TRUE(device->moveTo(target, false));
  ASSERT_TRUE(mcu1.waitEntered());
  // The destructor waits for the repetition's board call; released from here whether or not it
  // has begun waiting. Once it returns, nothing of the device runs any more.
  std::thread destroyer([&] { device.reset(); });
  mcu1.release();
  destroyer.join();
  // Both calls happened: the first move and the held repetition, which the destructor waited out.
  EXPECT_EQ(mcu1.calls.count("moveTo"), 2U);
  // A board that outlives the device may still report; nothing of the device answers it.
  EXPECT_TRUE(mcu1.emitError(L"late failure"));
  EXPECT_TRUE(mcu1.emitMoveFinished());
}

TEST(VolpiControlMoveTest, ReceiverMayDestroyTheDeviceFromTheRepetitionThread) {
  FakeMcu1Control mcu1;
  FakeCameraControl camera;
  auto device = std::make_unique<VolpiControl>(mcu1, camera);
  std::mutex mutex;
  std::condition_variable changed;
  bool destroyed = false;
  // The receiver destroys the device from inside the device's own emission on the repetition
  // thread, and only then tells the test.
  device->errorOccurred.connect([&](const std::wstring&) {
    device.reset();
    std::lock_guard<std::mutex> guard(mutex);
    destroyed = true;
    changed.notify_all();
  });
  // The first moveTo is accepted and the second refused at once, while the first move never ends
  // by itself.
  mcu1.script.moveTo.push({});
  mcu1.script.moveTo.push(refusal(L"board busy"));
  mcu1.script.moveEnding.push(ActionEnding::never());

  ASSERT_TRUE(device->moveTo(target, false));
  // The failure starts the repetition, which the board refuses: the error comes on the
  // repetition thread, whose receiver destroys the device.
  ASSERT_TRUE(mcu1.emitError(L"stalled"));
  std::unique_lock<std::mutex> lock(mutex);
  // The ten-second bound turns a deadlock during this self-destruction into a test failure instead
  // of a hang.
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return destroyed; }));
}

}  // namespace
}  // namespace Ondara::TestSupport
