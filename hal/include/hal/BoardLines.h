#pragma once

#include "hal/SerialPort.h"
#include "hal/SerialPortSettings.h"
#include "libutils/Log.h"

#include <tl/expected.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace Ondara::LibKelvoController {

/// How long a board's reply is awaited unless a request says otherwise.
constexpr ReplyTimeout boardReplyTimeout = std::chrono::seconds(2);

/// Opens a serial line as both boards speak it: 115200 baud, 8 data bits, no parity, one stop bit,
/// no flow control; its frames are logged on the channel given.
[[nodiscard]] tl::expected<std::unique_ptr<SerialPort>, std::wstring> openBoardLine(
    std::string portName, LibUtils::Log::channel frames, ReplyTimeout replyTimeout = boardReplyTimeout,
    SerialPortSettings settings = {});

/// MCU1's line: "COM2", frames logged on the mcu1Frame channel.
[[nodiscard]] tl::expected<std::unique_ptr<SerialPort>, std::wstring> openMcu1Line(
    ReplyTimeout replyTimeout = boardReplyTimeout, SerialPortSettings settings = {});

/// MCU2's line: "COM1", frames logged on the mcu2Frame channel.
[[nodiscard]] tl::expected<std::unique_ptr<SerialPort>, std::wstring> openMcu2Line(
    ReplyTimeout replyTimeout = boardReplyTimeout, SerialPortSettings settings = {});

}  // namespace Ondara::LibKelvoController
