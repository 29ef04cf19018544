/*
 * Turns a configured port name into a device path: absolute paths pass through, a non-empty
 * KELVO_-prefixed environment variable wins next, and COMn maps to /dev/ttyS(n-1).
 */
#include "hal/SerialPortName.h"

#include <cctype>
#include <cstdlib>

namespace Ondara::LibKelvoController {

namespace {

// "COMn" with n a positive decimal number; 0 otherwise.
unsigned comNumber(const std::string& portName) {
  if (portName.size() < 4 || portName.compare(0, 3, "COM") != 0) return 0;
  unsigned number = 0;
  for (std::size_t i = 3; i < portName.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(portName[i]);
    // Checking above 100000 before multiplying keeps number from overflowing; COM0 and any
    // non-digit give 0.
    if (!std::isdigit(c) || number > 100000) return 0;
    number = number * 10 + (c - '0');
  }
  return number;
}

}  // namespace

std::string resolveSerialPortName(const std::string& portName) {
  if (!portName.empty() && portName.front() == '/') return portName;
  if (const char* device = std::getenv(("KELVO_" + portName).c_str()); device != nullptr && *device != '\0') {
    return device;
  }
  // COM1 becomes /dev/ttyS0.
  if (const unsigned number = comNumber(portName); number > 0) return "/dev/ttyS" + std::to_string(number - 1);
  return portName;
}

}  // namespace Ondara::LibKelvoController
