#pragma once

#include "controller/IClock.h"
#include "controller/IVolpiControl.h"

#include <libutils/StopToken.h>

#include <chrono>
#include <memory>
#include <string>

namespace Ondara::LibKelvoController {

/// Watches one move that its owner requests through the scan device, so that the owner can wait
/// for the move's end.
///
/// The owner attaches the watch before it requests the move, so an end that the scan device
/// reports before moveTo returns is seen, and detaches it when the request is refused. The watch
/// detaches itself at the first end it sees: moveFinished, or the scan device's errorOccurred,
/// which is how a move that failed after it started ends (the scan device emits no moveFinished
/// then). Detached, it never takes a later move that someone else requested for its own.
///
/// The slots share the watch's state, not the watch: a slot that a board thread is running while
/// the watch goes touches nothing freed.
class MoveWatch {
 public:
  enum class Outcome {
    /// Attached; no end seen yet.
    pending,
    /// The move ended successfully.
    finished,
    /// The scan device reported an error while the move was watched.
    failed,
    /// Not watching.
    detached,
  };
  struct End {
    Outcome outcome = Outcome::detached;
    /// The scan device's text when the outcome is failed.
    std::wstring error;
  };

  /// Waits through the clock.
  MoveWatch(IVolpiControl& scanDevice, IClock& clock);
  /// Detaches.
  ~MoveWatch();
  MoveWatch(const MoveWatch&) = delete;
  MoveWatch& operator=(const MoveWatch&) = delete;

  /// Starts watching the next move's end; forgets any earlier one.
  void attach();
  void detach();
  /// Waits until the watched move has ended, the stop is requested or the deadline has passed;
  /// the outcome stays pending in the last two cases.
  End waitForEnd(IClock::TimePoint deadline, const LibUtils::StopToken& token);

 private:
  struct State;

  IVolpiControl& scanDevice;
  IClock& clock;
  std::shared_ptr<State> state;
};

}  // namespace Ondara::LibKelvoController
