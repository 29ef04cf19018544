/*
 * Simulation counts as requested only when KELVO_SIMULATE is set to a non-empty value.
 */
#include "sim/SimulationSwitch.h"

#include <libutils/Environment.h>

namespace Ondara::Sim {

bool simulationRequested() {
  const auto value = LibUtils::getEnv(L"KELVO_SIMULATE");
  return value.has_value() && !value->empty();
}

}  // namespace Ondara::Sim
