#pragma once

#include "hal/SerialPort.h"

#include <chrono>
#include <functional>
#include <string>

namespace Ondara::TestSupport {

/// The serial port's text for a request that no reply answered in time.
inline const std::wstring timeoutText = L"Timeout, didn't receive any response";

/// Port settings that keep tests fast: no write pause, a short flush at creation, a short wait for
/// late replies.
LibKelvoController::SerialPortSettings fastPortSettings();

/// Opens the device as a board line (`openBoardLine`, frames on mcu1Frame) with fast settings.
std::unique_ptr<LibKelvoController::SerialPort> openPort(
    const std::string& device, std::chrono::milliseconds defaultTimeout,
    LibKelvoController::SerialPortSettings settings = fastPortSettings());

/// Waits (bounded) until the condition holds, looking at it every millisecond: for states that
/// offer nothing to block on. True when it holds.
[[nodiscard]] bool waitUntil(const std::function<bool()>& condition,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace Ondara::TestSupport
