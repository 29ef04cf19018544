/*
 * Checks SteadyClock in real time. A stop request must cut short hour-long sleeps and predicate
 * waits, and a notify on the thread's token must wake a predicate wait. A deadline already past
 * must return at once with the predicate's answer, and a wait too long to represent must saturate.
 */
#include "controller/SteadyClock.h"

#include <libutils/OwnedThread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace Ondara::LibKelvoController {
namespace {

using namespace std::chrono_literals;

TEST(SteadyClockTest, StopEndsALongSleepAndAPredicateWait) {
  SteadyClock clock;
  std::promise<bool> slept;
  std::promise<bool> waited;
  {
    LibUtils::OwnedThread sleeper(
        [&](const LibUtils::StopToken& token) { slept.set_value(clock.sleepFor(1h, token)); });
    LibUtils::OwnedThread waiter([&](const LibUtils::StopToken& token) {
      waited.set_value(clock.waitUntil(clock.deadlineAfter(1h), token, [] { return false; }));
    });
  }  // Destroying the threads requests their stop and joins them: a wait that ignored it would hang here.
  // Both waits were ended by the stop, so each reports false. The threads have been joined by now,
  // so both values are already set and get does not block.
  EXPECT_FALSE(slept.get_future().get());
  EXPECT_FALSE(waited.get_future().get());
}

TEST(SteadyClockTest, PredicateWaitEndsWhenAnotherThreadNotifies) {
  SteadyClock clock;
  std::atomic<bool> ready{false};
  std::promise<bool> waited;
  LibUtils::OwnedThread waiter([&](const LibUtils::StopToken& token) {
    waited.set_value(clock.waitUntil(clock.deadlineAfter(1h), token, [&] { return ready.load(); }));
  });
  // The waiter may or may not be waiting yet, and the test expects true in both cases. Storing
  // ready before the notify makes any predicate check after the wake-up find true.
  ready = true;
  waiter.token().notify();
  EXPECT_TRUE(waited.get_future().get());
}

TEST(SteadyClockTest, PassedDeadlineReturnsAtOnceWithThePredicatesValue) {
  SteadyClock clock;
  const LibUtils::StopToken token;
  const auto past = clock.now() - 1s;
  // No time is spent waiting, so the result is simply what the predicate answers. sleepUntil then
  // reports true, as a sleep that ran its course does, because no stop was requested.
  EXPECT_FALSE(clock.waitUntil(past, token, [] { return false; }));
  EXPECT_TRUE(clock.waitUntil(past, token, [] { return true; }));
  EXPECT_TRUE(clock.sleepUntil(past, token));
  // A wait too long to represent saturates instead of wrapping into the past.
  EXPECT_EQ(clock.deadlineAfter(IClock::Duration::max()), IClock::TimePoint::max());
}

}  // namespace
}  // namespace Ondara::LibKelvoController
