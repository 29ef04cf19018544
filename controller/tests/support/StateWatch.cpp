/*
 * Turns each public-state change of a state machine into a condition-variable wakeup, so tests
 * block until the state they want appears instead of polling it.
 */
#include "StateWatch.h"

#include "StateMachineAccess.h"

namespace Ondara::TestSupport {

using LibKelvoController::InstrumentState;
using LibKelvoController::Impl::StateMachineAccess;

StateWatch::StateWatch(LibKelvoController::StateMachine& machine) : machine(machine) {
  // The slot holds its own copy of the shared_ptr, which keeps the mutex and condition variable
  // alive if the watch goes first.
  connection = StateMachineAccess::backEnd(machine).publicStateChanged.connect([changes = changes](InstrumentState) {
    // Taken before the notification: a wait that has just found the old state is then already
    // waiting, and wakes.
    { const std::lock_guard<std::mutex> passed(changes->mutex); }
    changes->changed.notify_all();
  });
}

StateWatch::StateWatch(LibKelvoController::KelvoController& facade)
    : StateWatch(StateMachineAccess::stateMachine(facade)) {}

bool StateWatch::waitFor(InstrumentState state, std::chrono::milliseconds timeout) const {
  return waitUntil([state](InstrumentState now) { return now == state; }, timeout) == state;
}

std::optional<InstrumentState> StateWatch::waitUntil(const std::function<bool(InstrumentState)>& settled,
                                                     std::chrono::milliseconds timeout) const {
  std::optional<InstrumentState> found;
  std::unique_lock<std::mutex> lock(changes->mutex);
  // The predicate runs under the lock before the first wait, so a state already reached returns at
  // once; found keeps the last state read.
  const bool reached = changes->changed.wait_for(lock, timeout, [&] {
    found = machine.getState();
    return settled(*found);
  });
  if (!reached) return std::nullopt;
  return found;
}

}  // namespace Ondara::TestSupport
