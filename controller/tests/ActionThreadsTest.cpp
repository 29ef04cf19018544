// When an action thread counts as running for the guard that keeps two initialisations apart.
#include "ActionThreads.h"

#include <gtest/gtest.h>

#include <future>

namespace Ondara::LibKelvoController::Impl {
namespace {

// The action reports its outcome as its last step; a client reacting to the report at once must
// not be refused because the thread has not quite returned yet.
TEST(ActionThreadsTest, AnActionThatMarkedItselfDoneNoLongerCountsAsRunning) {
  ActionThreads threads;
  std::promise<void> started, goOn, marked, leave;
  auto goOnFuture = goOn.get_future();
  auto leaveFuture = leave.get_future();
  threads.start(ActionKind::initialization, [&](const LibUtils::StopToken&, std::uint64_t generation) {
    started.set_value();
    goOnFuture.wait();
    threads.markDone(generation);
    marked.set_value();
    // Still on its way out, as after reporting.
    leaveFuture.wait();
  });
  started.get_future().wait();
  EXPECT_TRUE(threads.isRunning(ActionKind::initialization));
  EXPECT_FALSE(threads.isRunning(ActionKind::openTray));

  goOn.set_value();
  marked.get_future().wait();
  EXPECT_FALSE(threads.isRunning(ActionKind::initialization));
  leave.set_value();
  threads.stopAll();
}

}  // namespace
}  // namespace Ondara::LibKelvoController::Impl
