#pragma once

#include <string>
#include <utility>

namespace Ondara::TestSupport {

/// How a faked board action (a move, a scan) that the board accepted comes to its end.
struct ActionEnding {
  enum class Outcome {
    /// The success signal (moveFinished, scanFinished).
    succeed,
    /// errorOccurred with errorText.
    fail,
    /// No signal: the test ends the action itself through the fake's emit operations.
    never,
  };
  enum class Timing {
    /// On a thread of the fake, not waited for: the signal may come before or after the call
    /// returns, as with the real board.
    anotherThread,
    /// On a thread of the fake, and the call returns only after the signal's slots have run
    /// (waiting at most 10 s, so a slot that needs a lock the caller holds shows as a slow test
    /// rather than a hang).
    beforeReturn,
    /// Emitted inside the call, on the caller's thread.
    callerThread,
  };

  Outcome outcome = Outcome::succeed;
  Timing timing = Timing::anotherThread;
  std::wstring errorText;

  static ActionEnding succeeds(Timing timing = Timing::anotherThread) { return {Outcome::succeed, timing, {}}; }
  static ActionEnding fails(std::wstring text, Timing timing = Timing::anotherThread) {
    return {Outcome::fail, timing, std::move(text)};
  }
  static ActionEnding never() { return {Outcome::never, Timing::anotherThread, {}}; }
};

}  // namespace Ondara::TestSupport
