#pragma once

#include <optional>

#include "hal/SerialPort.h"

namespace Ondara::LibKelvoController {

/// Timing and limits of a YModem transfer. The defaults are the instrument's; tests shorten them.
struct YModemSettings {
  /// How long each read waits; empty: the port's default reply time-out (2 s on the MCU2 line).
  std::optional<ReplyTimeout> readTimeout;
  /// Blocks in a row with an unexpected number that the receiver answers with NAK before it
  /// cancels the transfer, so a board repeating a wrong block cannot hold the line for ever.
  unsigned maxUnexpectedBlocks = 10;
};

}  // namespace Ondara::LibKelvoController
