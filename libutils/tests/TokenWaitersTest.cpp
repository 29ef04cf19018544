#include "libutils/StopSource.h"
#include "libutils/TokenWaiters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

using namespace std::chrono_literals;
using Ondara::LibUtils::StopSource;
using Ondara::LibUtils::StopToken;
using Ondara::LibUtils::TokenWaiters;

namespace {

/// A wait on the caller's own token for a flag that the waiters' holder sets.
std::future<bool> waitForFlag(TokenWaiters& waiters, const StopToken& token, const std::atomic<bool>& flag) {
  return std::async(std::launch::async, [&waiters, token, &flag] {
    const auto waiting = waiters.enter(token);
    return token.waitUntil(std::chrono::steady_clock::now() + 10s, [&flag] { return flag.load(); });
  });
}

}  // namespace

// Two waits on tokens of their own, one condition: the holder's change wakes both (their tokens
// know nothing of it), and a caller's stop ends its own wait alone.
TEST(TokenWaitersTest, TheHoldersChangeWakesEveryWaitAndAStopEndsOnlyItsOwn) {
  TokenWaiters waiters;
  std::atomic<bool> flag{false};
  const StopSource first;
  const StopSource second;
  const StopSource stopped;
  auto firstWait = waitForFlag(waiters, first.token(), flag);
  auto secondWait = waitForFlag(waiters, second.token(), flag);
  auto stoppedWait = waitForFlag(waiters, stopped.token(), flag);

  stopped.requestStop();
  EXPECT_FALSE(stoppedWait.get());
  EXPECT_EQ(firstWait.wait_for(0s), std::future_status::timeout);

  flag = true;
  waiters.notifyAll();
  EXPECT_TRUE(firstWait.get());
  EXPECT_TRUE(secondWait.get());
}
