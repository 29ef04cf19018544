#pragma once

#include "controller/InstrumentState.h"
#include "controller/KelvoController.h"
#include "controller/StateMachine.h"

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace Ondara::TestSupport {

/// Waits for the public state of a state machine without polling it: each change of the state
/// wakes the waits, which then look at it again. The machine must outlive every wait; the watch
/// may outlive the machine.
class StateWatch {
 public:
  explicit StateWatch(LibKelvoController::StateMachine& machine);
  /// Watches the state machine that the facade drives.
  explicit StateWatch(LibKelvoController::KelvoController& facade);

  /// Waits (bounded) until the public state is the one given.
  [[nodiscard]] bool waitFor(LibKelvoController::InstrumentState state, std::chrono::milliseconds timeout) const;
  /// Waits (bounded) until the public state is one that `settled` accepts; that state, or nothing
  /// when the time ran out first.
  [[nodiscard]] std::optional<LibKelvoController::InstrumentState> waitUntil(
      const std::function<bool(LibKelvoController::InstrumentState)>& settled, std::chrono::milliseconds timeout) const;

 private:
  /// Shared with the slot, so that a change that comes while the watch goes touches nothing freed.
  struct Changes {
    std::mutex mutex;
    std::condition_variable changed;
  };

  LibKelvoController::StateMachine& machine;
  std::shared_ptr<Changes> changes = std::make_shared<Changes>();
  boost::signals2::scoped_connection connection;
};

}  // namespace Ondara::TestSupport
