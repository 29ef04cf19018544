#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace Ondara::TestSupport {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool underThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool underThreadSanitizer = true;
#else
inline constexpr bool underThreadSanitizer = false;
#endif
#else
inline constexpr bool underThreadSanitizer = false;
#endif

/// Waits until the flag is set, reading it relaxed: the flag orders two threads' steps in time, but
/// ThreadSanitizer takes it for no synchronisation. Bounded: a step that never comes ends the
/// process (exit status 3) instead of hanging it.
void spinUntilSet(const std::atomic<bool>& flag);

/// Runs `run` in a child process of its own (a death test that starts the test program afresh
/// instead of copying this process with its threads) and expects ThreadSanitizer's verdict on it:
/// when `raceReported`, a data race report that mentions `namedInReport` and a failure status;
/// otherwise a clean exit and no report at all. For ThreadSanitizer builds: a test skips itself
/// elsewhere (underThreadSanitizer).
void expectThreadSanitizerVerdict(const std::function<void()>& run, bool raceReported,
                                  const std::string& namedInReport);

}  // namespace Ondara::TestSupport
