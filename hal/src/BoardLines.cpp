/*
 * Opens the serial lines to the two boards with one fixed line format: 115200 baud and 8 data
 * bits, with the flow-control, parity and stop-bit codes as named below. The two lines differ only
 * in port name and in the log channel that frames go to. MCU1 uses "COM2" and MCU2 uses "COM1".
 */
#include "hal/BoardLines.h"

#include <utility>

namespace Ondara::LibKelvoController {

namespace {

constexpr unsigned baudRate = 115200;
constexpr int noFlowControl = 0;
constexpr int noParity = 0;
constexpr int oneStopBit = 0;
constexpr unsigned dataBits = 8;

}  // namespace

tl::expected<std::unique_ptr<SerialPort>, std::wstring> openBoardLine(std::string portName,
                                                                      LibUtils::Log::channel frames,
                                                                      ReplyTimeout replyTimeout,
                                                                      SerialPortSettings settings) {
  // The settings pass through unchanged, so tests can shorten a board line's write pause, open
  // flush and late-reply grace.
  return SerialPort::create(std::move(portName), frames, replyTimeout, baudRate, noFlowControl, noParity, oneStopBit,
                            dataBits, settings);
}

tl::expected<std::unique_ptr<SerialPort>, std::wstring> openMcu1Line(ReplyTimeout replyTimeout,
                                                                     SerialPortSettings settings) {
  return openBoardLine("COM2", LibUtils::Log::mcu1Frame, replyTimeout, settings);
}

tl::expected<std::unique_ptr<SerialPort>, std::wstring> openMcu2Line(ReplyTimeout replyTimeout,
                                                                     SerialPortSettings settings) {
  return openBoardLine("COM1", LibUtils::Log::mcu2Frame, replyTimeout, settings);
}

}  // namespace Ondara::LibKelvoController
