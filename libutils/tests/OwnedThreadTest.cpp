/*
 * Checks that OwnedThread requests a stop and joins when destroyed, and that a body may destroy or
 * stop its own thread without joining itself while the owner can still join it. It also checks
 * that StopToken waits end on notify or on a stop, and how deadlineAfter clamps deadlines.
 */
#include "OneWayGate.h"
#include "libutils/OwnedThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using Ondara::LibUtils::deadlineAfter;
using Ondara::LibUtils::OwnedThread;
using Ondara::LibUtils::StopSource;
using Ondara::LibUtils::StopToken;
using Ondara::TestSupport::OneWayGate;

namespace {
/// Polls the condition until it holds or ten seconds have passed.
template <typename Condition>
bool eventually(Condition condition) {
  // Ten seconds on the steady clock bound the poll, so a broken case fails with false instead of
  // hanging, and a wall-clock change cannot move the deadline.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}
}  // namespace

TEST(OwnedThreadTest, DestructorStopsAnInterruptibleWaitAndJoins) {
  std::atomic<bool> finished{false};
  const auto start = std::chrono::steady_clock::now();
  {
    OwnedThread thread([&](const StopToken& token) {
      // The stop from the destructor cuts the hour-long sleep short, which sleepFor reports as
      // false, so the scope ends long before an hour.
      EXPECT_FALSE(token.sleepFor(1h));
      finished = true;
    });
  }
  EXPECT_TRUE(finished);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1h);
}

TEST(OwnedThreadTest, BodyMayDestroyItsOwnThread) {
  auto owner = std::make_unique<std::unique_ptr<OwnedThread>>();
  // The body spins on go until the OwnedThread is stored in *owner, so reset never runs on an
  // empty pointer.
  std::atomic<bool> go{false};
  std::atomic<bool> destroyed{false};
  *owner = std::make_unique<OwnedThread>([&](const StopToken& token) {
    while (!go) std::this_thread::yield();
    owner->reset();  // the owner goes from inside its own thread
    // Destroying the object from its own body must request the stop yet return without joining the
    // calling thread.
    EXPECT_TRUE(token.stopRequested());
    destroyed = true;
  });
  go = true;
  // No object is left to join, so the test polls for the body's end.
  EXPECT_TRUE(eventually([&] { return destroyed.load(); }));
}

TEST(OwnedThreadTest, WaitUntilWakesOnNotify) {
  std::atomic<bool> ready{false};
  std::atomic<bool> sawReady{false};
  OwnedThread thread([&](const StopToken& token) {
    sawReady = token.waitUntil(std::chrono::steady_clock::now() + 1h, [&] { return ready.load(); });
  });
  // ready is stored before notify, so the woken predicate reads true and waitUntil returns true.
  ready = true;
  thread.token().notify();
  thread.join();
  EXPECT_TRUE(sawReady);
}

TEST(OwnedThreadTest, StopFromOwnBodyEndsTheLoopWhenTheBodyReturns) {
  std::atomic<int> rounds{0};
  std::atomic<OwnedThread*> self{nullptr};
  std::atomic<bool> stopped{false};
  OwnedThread thread([&](const StopToken& token) {
    while (self == nullptr) std::this_thread::yield();
    while (!token.stopRequested()) {
      if (++rounds == 3) {
        self.load()->stop();  // must not join itself
        stopped = true;
      }
    }
  });
  self = &thread;
  EXPECT_TRUE(eventually([&] { return stopped.load(); }));
  thread.join();
  // stop() from the body only requests the stop, and the loop ends at its next check, so exactly
  // three rounds run.
  EXPECT_EQ(rounds.load(), 3);
}

// A body that stopped its own thread let the thread go: the owner's join afterwards returned at
// once while the body still ran and used the owner's state.
TEST(OwnedThreadTest, OwnerStillJoinsAThreadThatStoppedItself) {
  OneWayGate selfStopped;
  OneWayGate goOn;
  std::atomic<bool> bodyDone{false};
  std::atomic<OwnedThread*> self{nullptr};
  OwnedThread thread([&](const StopToken&) {
    while (self == nullptr) std::this_thread::yield();
    self.load()->stop();
    selfStopped.open();
    EXPECT_TRUE(goOn.waitOpen());
    bodyDone = true;
  });
  self = &thread;
  ASSERT_TRUE(selfStopped.waitOpen());
  // The self-stop did not release the thread: it stays joinable, and join below waits while goOn
  // holds the body.
  EXPECT_TRUE(thread.joinable());
  goOn.open();
  thread.join();
  EXPECT_TRUE(bodyDone);
  EXPECT_FALSE(thread.joinable());
}

TEST(OwnedThreadTest, StopTokenWaitsTakeAnyDeadline) {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  EXPECT_EQ(deadlineAfter(now, 3s), now + 3s);
  EXPECT_EQ(deadlineAfter(now, -3s), now);
  EXPECT_EQ(deadlineAfter(now, Clock::duration::max()), Clock::time_point::max());
  // Adding 1s to 500ms before the maximum would overflow, so the deadline saturates at
  // time_point::max(); a negative span gives now.
  EXPECT_EQ(deadlineAfter(Clock::time_point::max() - 500ms, 1s), Clock::time_point::max());

  // A wait with the largest deadline still ends at the stop.
  StopSource source;
  std::atomic<bool> slept{true};
  OwnedThread sleeper([&](const StopToken&) { slept = source.token().sleepUntil(Clock::time_point::max()); });
  // The stop may land before or after the sleep begins; slept starts true, so false shows the stop
  // ended even the largest deadline.
  source.requestStop();
  sleeper.join();
  EXPECT_FALSE(slept);
  EXPECT_TRUE(source.stopRequested());
}
