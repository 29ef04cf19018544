/*
 * Exercises the fake MCU1 board. A queued ActionEnding decides whether an accepted move or scan
 * ends in moveFinished, scanFinished or errorOccurred, and on which thread. Queued results answer
 * calls in order before the fallbacks do, and initialize keeps its configuration for the getters.
 * Each test calls waitIdle before reading what it received, so endings on the fake's own thread
 * have run. Further tests show that a slot can chain moves from the ending thread and that
 * destroying the fake waits for a slot still running.
 */
#include "FakeMcu1Control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace Ondara::TestSupport {
namespace {

using namespace LibKelvoController;
using Timing = ActionEnding::Timing;

/// What one signal of the fake delivered, and on which thread.
struct Received {
  // Guards both vectors, because slots may run on a thread of the fake while the test calls
  // count().
  std::mutex mutex;
  std::vector<std::wstring> events;
  std::vector<std::thread::id> threads;

  // Both pushes happen under one lock, so events[i] and threads[i] always describe the same
  // delivery.
  void add(std::wstring event) {
    std::lock_guard<std::mutex> guard(mutex);
    events.push_back(std::move(event));
    threads.push_back(std::this_thread::get_id());
  }
  std::size_t count() {
    std::lock_guard<std::mutex> guard(mutex);
    return events.size();
  }
};

// Turns each signal into one text entry, so a test can compare the kind and order of endings; an
// error keeps its text after "error: ".
void connectAll(FakeMcu1Control& mcu1, Received& received) {
  mcu1.moveFinished.connect([&] { received.add(L"moveFinished"); });
  mcu1.scanFinished.connect([&] { received.add(L"scanFinished"); });
  mcu1.errorOccurred.connect([&](const std::wstring& text) { received.add(L"error: " + text); });
}

TEST(FakeMcu1ControlTest, AcceptedActionsEndAsScriptedOnTheScriptedThread) {
  // Each timing is tried with a move and with a scan, each ending in success or in failure: twelve
  // cases.
  const Timing timings[] = {Timing::anotherThread, Timing::beforeReturn, Timing::callerThread};
  for (const bool isScan : {false, true}) {
    for (const Timing timing : timings) {
      for (const bool succeeds : {true, false}) {
        SCOPED_TRACE(testing::Message() << "scan " << isScan << ", timing " << static_cast<int>(timing) << ", succeeds "
                                        << succeeds);
        FakeMcu1Control mcu1;
        Received received;
        connectAll(mcu1, received);
        const ActionEnding ending = succeeds ? ActionEnding::succeeds(timing) : ActionEnding::fails(L"broken", timing);
        (isScan ? mcu1.script.scanEnding : mcu1.script.moveEnding).push(ending);

        const bool accepted = isScan ? mcu1.scan(ScanPosition{1, 2, 3}, AcquisitionSequence{}).has_value()
                                     : mcu1.moveTo(AxisValues<std::int32_t>{1, 2, 3, 4}, true).has_value();
        ASSERT_TRUE(accepted);
        // With anotherThread the ending may come before or after the call returns, so only the two
        // synchronous timings are checked at this point.
        if (timing != Timing::anotherThread) {
          EXPECT_EQ(received.count(), 1u) << "ended before the call returned";
        }
        // Waits for any ending still pending on the fake's thread before the count is read.
        ASSERT_TRUE(mcu1.waitIdle());

        ASSERT_EQ(received.count(), 1u);
        const std::wstring success = isScan ? L"scanFinished" : L"moveFinished";
        EXPECT_EQ(received.events[0], succeeds ? success : L"error: broken");
        // Only callerThread delivers on the test's thread; beforeReturn and anotherThread both
        // deliver on a thread of the fake.
        EXPECT_EQ(received.threads[0] == std::this_thread::get_id(), timing == Timing::callerThread);
      }
    }
  }
}

TEST(FakeMcu1ControlTest, ScriptedResultsComeInOrderThenTheFallbackAndCallsAreRecorded) {
  FakeMcu1Control mcu1;
  Received received;
  connectAll(mcu1, received);
  // One queued refusal for moveTo and one queued serial number; later calls get the fallback
  // answers.
  mcu1.script.moveTo.push(tl::make_unexpected(std::wstring(L"refused")));
  mcu1.script.getSerialNumber.push(std::wstring(L"42"));

  const auto refused = mcu1.moveTo(AxisValues<std::int32_t>{1, 2, 3, 4}, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), L"refused");
  EXPECT_TRUE(mcu1.moveTo(AxisValues<std::int32_t>{5, 6, 7, 8}, true).has_value());
  EXPECT_EQ(*mcu1.getSerialNumber(), L"42");
  // The queue is empty by now, so the fallback serial number comes back.
  EXPECT_EQ(*mcu1.getSerialNumber(), L"1234");
  ASSERT_TRUE(mcu1.waitIdle());

  // A refused move never ends in a signal; the accepted one ends once.
  EXPECT_EQ(received.count(), 1u);
  // Refused calls are recorded too, in call order.
  EXPECT_EQ(mcu1.calls.names(), (std::vector<std::string>{"moveTo", "moveTo", "getSerialNumber", "getSerialNumber"}));
  const auto moves = mcu1.moveCalls();
  ASSERT_EQ(moves.size(), 2u);
  // The four values fill the axes in order, so optics takes the first (5) and led the last (8);
  // variant keeps the second argument of moveTo.
  EXPECT_EQ(moves[1].target.optics, 5);
  EXPECT_EQ(moves[1].target.led, 8);
  EXPECT_TRUE(moves[1].variant);
}

TEST(FakeMcu1ControlTest, InitializeKeepsTheConfigurationForTheGetters) {
  FakeMcu1Control mcu1;
  Mcu1Configuration configuration;
  configuration.board.flashWindowTimeMargin = 10;
  configuration.board.cameraTimings.preHoldoffTime = 3;
  // hardReset is passed as true; the getters then answer from the stored configuration.
  ASSERT_TRUE(mcu1.initialize(configuration, true).has_value());
  EXPECT_EQ(mcu1.getBoardSettings().flashWindowTimeMargin, 10u);
  EXPECT_EQ(mcu1.getBoardSettings().cameraTimings.preHoldoffTime, 3u);
  ASSERT_EQ(mcu1.initializeCalls().size(), 1u);
  EXPECT_TRUE(mcu1.initializeCalls()[0].hardReset);
}

TEST(FakeMcu1ControlTest, TestEndsAnActionScriptedNeverOnAThreadOfTheFake) {
  FakeMcu1Control mcu1;
  Received received;
  connectAll(mcu1, received);
  // never() leaves the accepted scan without any ending, so waitIdle returns with nothing
  // received.
  mcu1.script.scanEnding.push(ActionEnding::never());
  ASSERT_TRUE(mcu1.scan(ScanPosition{}, AcquisitionSequence{}).has_value());
  ASSERT_TRUE(mcu1.waitIdle());
  EXPECT_EQ(received.count(), 0u);

  // The test ends the scan by hand. The count is read right after the emits, so each emit returns
  // only once its slot has run, and the two arrive in call order on a thread of the fake.
  ASSERT_TRUE(mcu1.emitError(L"Scan failed: late"));
  ASSERT_TRUE(mcu1.emitScanFinished());
  ASSERT_EQ(received.count(), 2u);
  EXPECT_EQ(received.events, (std::vector<std::wstring>{L"error: Scan failed: late", L"scanFinished"}));
  EXPECT_NE(received.threads[0], std::this_thread::get_id());
}

TEST(FakeMcu1ControlTest, SlotMayStartTheNextMoveFromTheEndingThread) {
  FakeMcu1Control mcu1;
  std::atomic<int> ends{0};
  // The slot starts another move from the thread that ended the last one until three moves have
  // ended; the third ending starts nothing.
  mcu1.moveFinished.connect([&] {
    if (++ends < 3) {
      EXPECT_TRUE(mcu1.moveTo(AxisValues<std::int32_t>{}, false).has_value());
    }
  });
  ASSERT_TRUE(mcu1.moveTo(AxisValues<std::int32_t>{}, false).has_value());
  // Waits until all three moveTo calls are logged before waitIdle, so no chained move is still
  // about to start.
  ASSERT_TRUE(mcu1.calls.waitFor("moveTo", 3));
  ASSERT_TRUE(mcu1.waitIdle());
  EXPECT_EQ(ends, 3);
}

TEST(FakeMcu1ControlTest, DestroyingTheFakeWaitsForASlotStillRunning) {
  auto mcu1 = std::make_unique<FakeMcu1Control>();
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool release = false;
  std::atomic<bool> finished{false};
  // The slot blocks for up to ten seconds until release is set, so the fake is reset while its
  // slot is still running.
  mcu1->moveFinished.connect([&] {
    std::unique_lock<std::mutex> lock(mutex);
    started = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
    finished = true;
  });
  ASSERT_TRUE(mcu1->moveTo(AxisValues<std::int32_t>{}, false).has_value());
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The slot is known to be running before release is set. For finished to be true, reset must
    // wait for the slot to return.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return started; }));
    release = true;
  }
  changed.notify_all();
  mcu1.reset();
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace Ondara::TestSupport
