/*
 * Helpers for tests built with ThreadSanitizer. spinUntilSet waits on a relaxed flag, with a time
 * limit. expectThreadSanitizerVerdict runs a scenario in a death-test child and checks the child's
 * exit and its error output.
 */
#include "ThreadSanitizerVerdict.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <sys/wait.h>

namespace Ondara::TestSupport {

namespace {

// Only a normal exit with a nonzero status matches; a child ended by a signal does not.
bool endedWithFailure(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

}  // namespace

void spinUntilSet(const std::atomic<bool>& flag) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!flag.load(std::memory_order_relaxed)) {
    // _Exit ends a stuck child at once with status 3, skipping exit handlers and stream flushing.
    if (std::chrono::steady_clock::now() > deadline) std::_Exit(3);
    std::this_thread::yield();
  }
}

void expectThreadSanitizerVerdict(const std::function<void()>& run, bool raceReported,
                                  const std::string& namedInReport) {
  // The threadsafe style starts the test program afresh for the child instead of forking this
  // multi-threaded process; the flag stays set after the call.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (raceReported) {
    // The report makes the child end with a failure status.
    EXPECT_EXIT(
        {
          run();
          std::exit(0);
        },
        endedWithFailure,
        testing::AllOf(testing::HasSubstr("WARNING: ThreadSanitizer: data race"), testing::HasSubstr(namedInReport)));
  } else {
    // Any mention of ThreadSanitizer in the child's error output fails the clean case, not only a
    // data race report.
    EXPECT_EXIT(
        {
          run();
          std::exit(0);
        },
        testing::ExitedWithCode(0), testing::Not(testing::HasSubstr("ThreadSanitizer")));
  }
}

}  // namespace Ondara::TestSupport
