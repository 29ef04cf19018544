#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Ondara::LibKelvoController {

/// The MCU1 board state of the last keep-alive reply; 0 before the first. Values outside the named
/// ones are kept as they came.
using Mcu1State = std::uint16_t;

namespace Mcu1States {
enum : Mcu1State {
  awaitCommand = 1,
  actionRunning = 2,
  readyToInit = 4,
  readyForHoming = 8,
  shutDown = 22,
  readyForUnlocking = 50,
  positionHold = 100,
};
}  // namespace Mcu1States

/// The name of a known state as the log shows it ("await command", ...), empty otherwise.
std::optional<std::wstring> mcu1StateName(Mcu1State state);

}  // namespace Ondara::LibKelvoController
