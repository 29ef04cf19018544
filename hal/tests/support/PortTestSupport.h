#pragma once

#include "hal/SerialPort.h"

#include <chrono>
#include <string>

namespace Ondara::TestSupport {

/// Port settings that keep tests fast: no write pause, a short flush at creation, a short wait for
/// late replies.
LibKelvoController::SerialPortSettings fastPortSettings();

/// Opens the device as the instrument does (115200 8N1, no flow control) with fast settings.
std::unique_ptr<LibKelvoController::SerialPort> openPort(
    const std::string& device, std::chrono::milliseconds defaultTimeout,
    LibKelvoController::SerialPortSettings settings = fastPortSettings());

}  // namespace Ondara::TestSupport
