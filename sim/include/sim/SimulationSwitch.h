#pragma once

namespace Ondara::Sim {

/// True when the environment variable KELVO_SIMULATE is set to a non-empty value: the program
/// then runs on the simulated instrument (the serial port names resolve to the simulated boards,
/// the camera SDK is the simulated camera).
bool simulationRequested();

}  // namespace Ondara::Sim
