#pragma once

#include <cstdint>
#include <functional>

namespace Ondara::Sim {

/// One LED flash of a scan action, as the simulated MCU1 board fires it for one entry of its scan
/// sequence: the entry's axis targets exactly as written to the board (calibration offsets
/// included), the LED and the flash time.
struct FlashEvent {
  /// Axis 1 target (object 0x114011 + (entry << 4)), micrometres.
  std::int32_t opticsUm{};
  /// Axis 2 target (0x114012 + (entry << 4)), micrometres.
  std::int32_t trayUm{};
  /// Axis 3 target (0x114013 + (entry << 4)), micrometres.
  std::int32_t focusUm{};
  /// The light-engine channel 0 to 5 that flashes: the entry's LED target (0x114014 + (entry << 4),
  /// which counts from 1) minus one. 6 is the seventh LED, which lights no dye.
  std::uint32_t channel{};
  /// The channel's flash time (0x212041 + channel), milliseconds.
  std::uint32_t exposureMs{};
};

/// Receives the flashes of a scan action (the simulated camera's flashListener()). It is called on
/// the board's own thread, once per entry in sequence order, and should return promptly: the board
/// answers no request while it runs.
using FlashListener = std::function<void(const FlashEvent&)>;

}  // namespace Ondara::Sim
