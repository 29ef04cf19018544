#include "VirtualClock.h"

#include <libutils/OwnedThread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace Ondara::TestSupport {
namespace {

using namespace std::chrono_literals;
using LibKelvoController::IClock;

TEST(VirtualClockTest, SleepsAdvanceTimeExactlySoPollingLoopsRunInstantly) {
  VirtualClock clock;
  const IClock::TimePoint start = clock.now();
  const LibUtils::StopToken token;

  EXPECT_TRUE(clock.sleepFor(6min, token));
  EXPECT_EQ(clock.now() - start, 6min);

  // A loop that checks every second whether five more minutes have passed.
  const IClock::TimePoint loopStart = clock.now();
  int checks = 0;
  while (clock.now() - loopStart < 5min) {
    ASSERT_TRUE(clock.sleepFor(1s, token));
    ++checks;
  }
  EXPECT_EQ(checks, 300);
}

TEST(VirtualClockTest, PredicateWaitTimesOutOnlyWhenTimeReachesItsDeadline) {
  VirtualClock clock;
  const IClock::TimePoint start = clock.now();
  std::promise<std::pair<bool, IClock::TimePoint>> outcome;
  LibUtils::OwnedThread waiter([&](const LibUtils::StopToken& token) {
    const bool holds = clock.waitUntil(start + 30s, token, [] { return false; });
    outcome.set_value({holds, clock.now()});
  });

  ASSERT_TRUE(clock.waitForWaiters(1));
  EXPECT_EQ(clock.nextDeadline(), start + 30s);
  clock.advance(29s);
  clock.advance(1s);
  const auto [holds, wokeAt] = outcome.get_future().get();
  EXPECT_FALSE(holds);
  EXPECT_EQ(wokeAt, start + 30s);
}

TEST(VirtualClockTest, PredicateWaitEndsOnNotifyWithoutMovingTime) {
  VirtualClock clock;
  const IClock::TimePoint start = clock.now();
  std::atomic<bool> ready{false};
  std::promise<bool> outcome;
  LibUtils::OwnedThread waiter([&](const LibUtils::StopToken& token) {
    outcome.set_value(clock.waitUntil(start + 10s, token, [&] { return ready.load(); }));
  });

  ASSERT_TRUE(clock.waitForWaiters(1));
  ready = true;
  waiter.token().notify();
  EXPECT_TRUE(outcome.get_future().get());
  EXPECT_EQ(clock.now(), start);
}

TEST(VirtualClockTest, ManualSleepWaitsForTheTestToMoveTime) {
  VirtualClock clock(VirtualClock::Mode::manual);
  const IClock::TimePoint start = clock.now();
  std::promise<IClock::TimePoint> wokeAt;
  LibUtils::OwnedThread sleeper([&](const LibUtils::StopToken& token) {
    if (clock.sleepFor(10min, token)) wokeAt.set_value(clock.now());
  });

  ASSERT_TRUE(clock.waitForWaiters(1));
  clock.advance(9min + 59s);
  ASSERT_TRUE(clock.advanceToNextDeadline());
  EXPECT_EQ(wokeAt.get_future().get(), start + 10min);
}

// A test that moves the time and then waits for the next wait must not be answered by the wait
// the move has just ended: its thread may still read the time before it waits anew.
TEST(VirtualClockTest, AWaitThatAMoveOfTimeEndedNoLongerCountsAsWaiting) {
  VirtualClock clock(VirtualClock::Mode::manual);
  LibUtils::OwnedThread sleeper([&](const LibUtils::StopToken& token) { (void)clock.sleepFor(10s, token); });
  ASSERT_TRUE(clock.waitForWaiters(1));
  clock.advance(10s);
  // The sleeper waits no more, so no wait may be found whatever the sleeper's progress.
  EXPECT_FALSE(clock.waitForWaiters(1, 50ms));
}

// Two threads wait at once, and which of them comes first is the scheduler's choice: the test
// finds the wait it means by its length, whatever waits beside it and however time has moved since
// it began, and a wait that time has ended no longer counts.
TEST(VirtualClockTest, AWaitIsFoundByItsLengthAmongOthersUntilTimeEndsIt) {
  VirtualClock clock(VirtualClock::Mode::manual);
  const IClock::TimePoint start = clock.now();
  std::promise<IClock::TimePoint> shortWokeAt;
  LibUtils::OwnedThread shortSleeper([&](const LibUtils::StopToken& token) {
    if (clock.sleepFor(1min, token)) shortWokeAt.set_value(clock.now());
  });
  ASSERT_TRUE(clock.waitForWaiters(1));
  EXPECT_FALSE(clock.waitForWaitOf(2min, 50ms));

  LibUtils::OwnedThread longSleeper([&](const LibUtils::StopToken& token) { (void)clock.sleepFor(2min, token); });
  ASSERT_TRUE(clock.waitForWaitOf(2min));
  clock.advance(1min);
  EXPECT_EQ(shortWokeAt.get_future().get(), start + 1min);
  // Half its time has passed: it is still the wait that began for two minutes.
  EXPECT_TRUE(clock.waitForWaitOf(2min, 0ms));
  EXPECT_FALSE(clock.waitForWaitOf(1min, 0ms));
  clock.advance(1min);
  EXPECT_FALSE(clock.waitForWaitOf(2min, 50ms));
}

TEST(VirtualClockTest, StopEndsAWaitThatTimeNeverReaches) {
  VirtualClock clock(VirtualClock::Mode::manual);
  std::promise<bool> slept;
  {
    LibUtils::OwnedThread sleeper(
        [&](const LibUtils::StopToken& token) { slept.set_value(clock.sleepFor(1h, token)); });
    ASSERT_TRUE(clock.waitForWaiters(1));
  }
  EXPECT_FALSE(slept.get_future().get());
  EXPECT_EQ(clock.waiting(), 0u);
}

TEST(VirtualClockTest, SleepingThreadEndsAnotherThreadsWaitWhoseDeadlineItPasses) {
  VirtualClock clock;
  const IClock::TimePoint start = clock.now();
  std::promise<bool> outcome;
  LibUtils::OwnedThread waiter([&](const LibUtils::StopToken& token) {
    outcome.set_value(clock.waitUntil(start + 3s, token, [] { return false; }));
  });
  ASSERT_TRUE(clock.waitForWaiters(1));
  EXPECT_TRUE(clock.sleepFor(5s, LibUtils::StopToken()));
  EXPECT_FALSE(outcome.get_future().get());
}

}  // namespace
}  // namespace Ondara::TestSupport
