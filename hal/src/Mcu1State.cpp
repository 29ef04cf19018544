/*
 * Gives the readable name for each of the seven listed MCU1 states, or no value for any other
 * state, so callers choose their own text for unknown states.
 */
#include "hal/Mcu1State.h"

namespace Ondara::LibKelvoController {

std::optional<std::wstring> mcu1StateName(Mcu1State state) {
  switch (state) {
    case Mcu1States::awaitCommand: return L"await command";
    case Mcu1States::actionRunning: return L"action running";
    case Mcu1States::readyToInit: return L"ready to init";
    case Mcu1States::readyForHoming: return L"ready for homing";
    case Mcu1States::shutDown: return L"shut down";
    case Mcu1States::readyForUnlocking: return L"ready for unlocking";
    case Mcu1States::positionHold: return L"position hold";
    default: return std::nullopt;
  }
}

}  // namespace Ondara::LibKelvoController
