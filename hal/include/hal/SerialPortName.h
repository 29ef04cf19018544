#pragma once

#include <string>

namespace Ondara::LibKelvoController {

/// The device behind a port name: the environment variable "KELVO_" + name when it is set (so the
/// simulated instrument or another adapter can stand in), otherwise "COMn" becomes "/dev/ttyS<n-1>";
/// a name starting with "/" is already a device path, any other name is used as it is.
std::string resolveSerialPortName(const std::string& portName);

}  // namespace Ondara::LibKelvoController
