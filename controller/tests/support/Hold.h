#pragma once

#include <libutils/StopToken.h>
#include <libutils/TokenWaiters.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace Ondara::TestSupport {

/// Keeps the calls of a fake waiting while engaged, so a test can hold the code under test inside
/// a call (a long wait, a slow board) and look at it there. A held call waits at most ten seconds,
/// so a test that forgets to release shows as a failure rather than a hang.
class Hold {
 public:
  /// Later calls wait in pass() until release().
  void engage();
  /// Lets every waiting and later call through.
  void release();
  /// Called by the fake: waits while engaged; true when released, false after the ten seconds.
  bool pass();
  /// As pass(), for a call that its caller's stop ends as well (a wait of the code under test that
  /// listens to its token): false also when the stop ended it.
  bool pass(const LibUtils::StopToken& stop);
  /// Waits (bounded) until at least count calls are waiting.
  bool waitForHeld(std::size_t count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool engaged = false;
  std::size_t held = 0;
  /// The tokens of the calls waiting in pass(stop), woken by release().
  LibUtils::TokenWaiters stoppable;
};

}  // namespace Ondara::TestSupport
