// The group of owned threads: stops per thread, refusal once closed, and a body that stops the
// group it belongs to.
#include "OneWayGate.h"
#include "libutils/OwnedThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

using namespace std::chrono_literals;
using Ondara::LibUtils::OwnedThreads;
using Ondara::LibUtils::StopToken;
using Ondara::TestSupport::OneWayGate;

TEST(OwnedThreadsTest, AThreadRunsUntilItsBodyReturnsAndStopsAlone) {
  OwnedThreads threads;
  OneWayGate started;
  const auto waiting = threads.start([&](const StopToken& token) {
    started.open();
    token.sleepFor(1h);
  });
  const auto other = threads.start([](const StopToken& token) { token.sleepFor(1h); });
  ASSERT_TRUE(waiting && other);
  EXPECT_NE(*waiting, *other);
  ASSERT_TRUE(started.waitOpen());
  EXPECT_TRUE(threads.isRunning(*waiting));

  threads.requestStop(*waiting);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!threads.finished(*waiting) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(threads.finished(*waiting));
  EXPECT_FALSE(threads.isRunning(*waiting));
  EXPECT_TRUE(threads.isRunning(*other));

  // A start joins the finished thread; its id names a finished thread still.
  ASSERT_TRUE(threads.start([](const StopToken&) {}));
  EXPECT_TRUE(threads.finished(*waiting));
  EXPECT_FALSE(threads.isRunning(*waiting));
  threads.stopAll();
  EXPECT_FALSE(threads.isRunning(*other));
}

TEST(OwnedThreadsTest, ClosedGroupStartsNothing) {
  OwnedThreads threads;
  std::atomic<bool> ran{false};
  threads.close();
  EXPECT_FALSE(threads.start([&](const StopToken&) { ran = true; }));
  threads.stopAll();
  EXPECT_FALSE(ran);
}

// A body that stops its own group (a slot that destroys the group's owner): the group does not
// join that thread, which ends on its own, and counts it as not running for itself.
TEST(OwnedThreadsTest, BodyMayStopItsOwnGroup) {
  OwnedThreads threads;
  OneWayGate idKnown;
  // Shared with the thread, which goes on alone after it stopped the group.
  auto stopped = std::make_shared<OneWayGate>();
  std::atomic<bool> sawItselfRunning{true};
  std::optional<OwnedThreads::Id> id;
  id = threads.start([&, stopped](const StopToken& token) {
    EXPECT_TRUE(idKnown.waitOpen());
    sawItselfRunning = threads.isRunning(*id);
    threads.stopAll();
    EXPECT_TRUE(token.stopRequested());
    stopped->open();
  });
  ASSERT_TRUE(id);
  idKnown.open();
  ASSERT_TRUE(stopped->waitOpen());
  EXPECT_FALSE(sawItselfRunning);
  EXPECT_FALSE(threads.start([](const StopToken&) {}));
}

// Stopping one thread joins it; a thread that stops itself (a slot that restarts its task) stays
// in the group, so the owner still joins it rather than letting it go.
TEST(OwnedThreadsTest, StoppingAThreadJoinsItUnlessItStopsItself) {
  OwnedThreads threads;
  std::atomic<bool> otherEnded{false};
  const auto other = threads.start([&](const StopToken& token) {
    token.sleepFor(1h);
    otherEnded = true;
  });
  ASSERT_TRUE(other);
  threads.stop(*other);
  EXPECT_TRUE(otherEnded);
  EXPECT_TRUE(threads.finished(*other));

  OneWayGate idKnown;
  OneWayGate stoppedItself;
  OneWayGate release;
  std::atomic<bool> sawStop{false};
  std::atomic<bool> ended{false};
  std::optional<OwnedThreads::Id> self;
  self = threads.start([&](const StopToken& token) {
    EXPECT_TRUE(idKnown.waitOpen());
    threads.stop(*self);
    sawStop = token.stopRequested();
    stoppedItself.open();
    EXPECT_TRUE(release.waitOpen());
    ended = true;
  });
  ASSERT_TRUE(self);
  idKnown.open();
  ASSERT_TRUE(stoppedItself.waitOpen());
  EXPECT_TRUE(sawStop);
  EXPECT_TRUE(threads.isRunning(*self));
  release.open();
  threads.stopAll();
  EXPECT_TRUE(ended);
}
