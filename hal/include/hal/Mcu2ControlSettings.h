#pragma once

#include <chrono>

#include "hal/YModemSettings.h"

namespace Ondara::LibKelvoController {

/// Timing constants of the MCU2 control. The defaults are the instrument's; tests shorten them.
/// Exchanges that bring no time-out of their own use the serial port's default reply time-out.
struct Mcu2ControlSettings {
  using Duration = std::chrono::milliseconds;

  // Recovery after a failed exchange: pause, then flush the line, then repeat once.
  Duration recoveryPause{50};
  Duration recoveryFlush{1000};

  // Reply time-outs of the exchanges that bring their own.
  Duration resetTimeout{std::chrono::seconds(10)};
  Duration barcodeTimeout{std::chrono::seconds(5)};
  Duration eraseFlashTimeout{std::chrono::seconds(340)};

  // Monitor: a poll whenever this long has passed since the start of the previous one, checked
  // at the sleep period (which bounds how long a stop request waits).
  Duration monitorPeriod{200};
  Duration monitorSleep{10};

  YModemSettings ymodem;
};

}  // namespace Ondara::LibKelvoController
