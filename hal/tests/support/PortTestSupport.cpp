/*
 * Fast serial-port settings, a port opener that throws instead of returning an empty result, and a
 * polling wait for conditions with nothing to block on.
 */
#include "PortTestSupport.h"

#include "hal/BoardLines.h"

#include <stdexcept>
#include <thread>

namespace Ondara::TestSupport {

using namespace std::chrono_literals;

LibKelvoController::SerialPortSettings fastPortSettings() {
  LibKelvoController::SerialPortSettings settings;
  settings.writePause = 0ms;
  settings.openFlushTime = 20ms;
  settings.lateReplyGrace = 100ms;
  return settings;
}

std::unique_ptr<LibKelvoController::SerialPort> openPort(const std::string& device,
                                                         std::chrono::milliseconds defaultTimeout,
                                                         LibKelvoController::SerialPortSettings settings) {
  // Each port opened here logs its frames on mcu1Frame, whichever board is on the line; the MCU2
  // bench opens its port here too.
  auto port = LibKelvoController::openBoardLine(device, LibUtils::Log::mcu1Frame, defaultTimeout, settings);
  if (!port) throw std::runtime_error("the serial port did not open");
  return std::move(*port);
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // The condition is checked before the deadline, so one that already holds returns true even with
  // a zero timeout; a false one is polled every millisecond, and the wait can end up to about one
  // sleep past the deadline.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace Ondara::TestSupport
