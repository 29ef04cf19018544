#pragma once

#include <chrono>

namespace Ondara::LibKelvoController {

/// Timing constants of the MCU1 control. The defaults are the instrument's; tests shorten them.
/// Requests that bring no time-out of their own use the serial port's default reply time-out.
struct Mcu1ControlSettings {
  using Duration = std::chrono::milliseconds;

  // Recovery after a failed exchange: pause, then flush the line, then repeat once.
  Duration recoveryPause{50};
  Duration recoveryFlush{1000};
  /// How long the second frame of a ComError reply is waited for.
  Duration comErrorCatchTime{1000};

  // Reply time-outs of the requests that bring their own.
  Duration resetTimeout{std::chrono::seconds(5)};
  Duration unlockTimeout{std::chrono::seconds(30)};
  Duration lockTimeout{std::chrono::seconds(60)};
  Duration homingTimeout{std::chrono::seconds(60)};
  Duration scanTimeout{std::chrono::seconds(60)};
  Duration ledMeasurementTimeout{std::chrono::seconds(40)};
  Duration parkTimeout{std::chrono::seconds(30)};
  Duration moveTimeout{std::chrono::seconds(100)};
  Duration inclinationTimeout{std::chrono::seconds(3)};

  // Keep-alive: a frame whenever this long has passed since the last one, checked at this period.
  Duration keepAliveInterval{std::chrono::seconds(1)};
  Duration keepAlivePoll{10};
};

}  // namespace Ondara::LibKelvoController
