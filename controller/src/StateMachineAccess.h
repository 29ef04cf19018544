#pragma once

#include "StateMachineFrontEnd.h"

#include "controller/KelvoController.h"
#include "controller/StateMachine.h"

namespace Ondara::LibKelvoController::Impl {

/// What the public interfaces of the state machine and the facade keep to themselves, for the
/// library's own tests: the back end, to post events to it directly or watch its state change, and
/// the state machine that a facade drives. Not part of the library's interface.
class StateMachineAccess {
 public:
  static StateMachineBackEnd& backEnd(StateMachine& machine) { return *machine.backEnd; }
  static StateMachine& stateMachine(KelvoController& facade) { return *facade.stateMachine; }
};

}  // namespace Ondara::LibKelvoController::Impl
