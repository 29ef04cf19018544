/*
 * Builds the MCU2 bench: a simulated board made from its settings, and a driver on a port opened
 * on the board's device path. The queries read the board's traffic recorder and keep only ten-byte
 * entries as request frames; commands turns each frame's bytes 1 to 3 into a command number.
 * Construction throws when the board cannot be created, and openPort throws when the port does not
 * open.
 */
#include "Mcu2TestBench.h"

#include <algorithm>
#include <stdexcept>

#include "PortTestSupport.h"

namespace Ondara::TestSupport {

using namespace std::chrono_literals;
using LibKelvoController::Mcu2ControlSettings;

Mcu2ControlSettings fastMcu2Settings() {
  Mcu2ControlSettings settings;
  settings.recoveryPause = 5ms;
  settings.recoveryFlush = 30ms;
  // Exchanges that the board answers get the bench's long reply time-out, because an answer ends
  // the wait at once.
  settings.resetTimeout = Mcu2TestBench::replyTimeout;
  settings.barcodeTimeout = Mcu2TestBench::replyTimeout;
  settings.eraseFlashTimeout = Mcu2TestBench::replyTimeout;
  settings.monitorPeriod = 20ms;
  settings.monitorSleep = 2ms;
  return settings;
}

Mcu2TestBench::Mcu2TestBench(Mcu2ControlSettings settings, Sim::SimulatedMcu2BoardSettings boardSettings,
                             LibKelvoController::SerialPortSettings portSettings,
                             std::chrono::milliseconds defaultReplyTimeout) {
  auto created = Sim::SimulatedMcu2Board::create(boardSettings);
  // An empty result ends construction with an exception, so a bench never exists with a null
  // board.
  if (!created) throw std::runtime_error("no simulated MCU2 board");
  board = std::move(*created);
  control = std::make_unique<LibKelvoController::Mcu2HardwareControl>(
      openPort(board->devicePath(), defaultReplyTimeout, portSettings), settings);
}

std::vector<std::vector<std::uint8_t>> Mcu2TestBench::requests(
    std::optional<LibKelvoController::McuFunctionCode> functionCode) const {
  std::optional<std::uint8_t> number;
  // With no function code the number stays empty, and the recorder is asked for requests of any
  // code.
  if (functionCode) number = LibKelvoController::functionCodeNumber(*functionCode);
  std::vector<std::vector<std::uint8_t>> frames;
  for (const auto& entry : board->recorder().requests(number)) {
    // Only entries of exactly ten bytes count as request frames; entries of any other size are
    // left out.
    if (entry.bytes.size() == 10) frames.push_back(entry.bytes);
  }
  return frames;
}

bool Mcu2TestBench::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  return board->recorder().waitUntil(
      [count](const std::vector<Sim::TrafficRecorder::Entry>& entries) {
        // Counts ten-byte entries going to the board, so replies and shorter traffic never end the
        // wait early.
        const auto frames = std::count_if(entries.begin(), entries.end(), [](const Sim::TrafficRecorder::Entry& entry) {
          return entry.direction == Sim::TrafficRecorder::Direction::toBoard && entry.bytes.size() == 10;
        });
        return static_cast<std::size_t>(frames) >= count;
      },
      timeout);
}

std::vector<std::uint32_t> Mcu2TestBench::commands(LibKelvoController::McuFunctionCode functionCode) const {
  std::vector<std::uint32_t> numbers;
  for (const auto& frame : requests(functionCode)) numbers.push_back(commandOf(frame));
  return numbers;
}

std::uint32_t commandOf(const std::vector<std::uint8_t>& frame) {
  // Reads bytes 1 to 3 as one big-endian number: 0x01, 0x02 and 0x03 give 0x010203. The frame
  // needs at least four bytes; requests only yields ten-byte frames.
  return static_cast<std::uint32_t>(frame[1]) << 16 | static_cast<std::uint32_t>(frame[2]) << 8 | frame[3];
}

}  // namespace Ondara::TestSupport
