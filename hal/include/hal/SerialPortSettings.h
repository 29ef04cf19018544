#pragma once

#include <chrono>
#include <cstddef>

namespace Ondara::LibKelvoController {

/// Timing and sizing constants of a serial port. The defaults are the instrument's; tests shorten
/// the waits so that they stay fast.
struct SerialPortSettings {
  /// Pause taken under the port's lock before every write, so writes are at least this far apart.
  std::chrono::milliseconds writePause{10};
  /// How long `create` drops whatever the board sends after the line was opened.
  std::chrono::milliseconds openFlushTime{1000};
  /// Received bytes that reach this count without forming a reply are dropped (logged at warn),
  /// so a chattering line cannot grow the buffer without bound.
  std::size_t receiveLimit = 4096;
  /// How long after a request's time-out a frame of its function code is still taken for its late
  /// reply and dropped. A new request of that code is not sent before that reply came or this time
  /// passed, so that it cannot take the late reply for its own answer.
  std::chrono::milliseconds lateReplyGrace{1000};
};

}  // namespace Ondara::LibKelvoController
