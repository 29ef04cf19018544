#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ExpectedText.h"
#include "PortTestSupport.h"
#include "hal/Mcu2HardwareControl.h"
#include "hal/McuFunctionCode.h"
#include "sim/SimulatedMcu2Board.h"

namespace Ondara::TestSupport {

/// MCU2 settings that keep tests fast: short pauses, flushes and monitor period. The time-outs of
/// exchanges that the board answers are generous: the answer ends the wait at once, so they cost
/// nothing, and a loaded machine cannot make an answered exchange fail.
LibKelvoController::Mcu2ControlSettings fastMcu2Settings();

/// A simulated MCU2 board and the board driver on its line.
class Mcu2TestBench {
 public:
  /// The port's default reply time-out: generous, for exchanges that the board answers.
  static constexpr std::chrono::milliseconds replyTimeout{5000};
  /// A short reply time-out, for a test that lets it run out on an exchange the board never
  /// answers.
  static constexpr std::chrono::milliseconds unansweredTimeout{100};

  explicit Mcu2TestBench(LibKelvoController::Mcu2ControlSettings settings = fastMcu2Settings(),
                         Sim::SimulatedMcu2BoardSettings boardSettings = {},
                         LibKelvoController::SerialPortSettings portSettings = fastPortSettings(),
                         std::chrono::milliseconds defaultReplyTimeout = replyTimeout);

  /// The request frames of this function code (any when empty) that reached the board.
  std::vector<std::vector<std::uint8_t>> requests(
      std::optional<LibKelvoController::McuFunctionCode> functionCode = std::nullopt) const;
  /// Waits (bounded) until the board has received this many request frames. A test that expects
  /// none opens its window once the board has answered a request of the test's own, and lets this
  /// wait close it: whatever the driver sends meanwhile ends the wait at once.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
  /// The command numbers of the read or write requests, in order.
  std::vector<std::uint32_t> commands(LibKelvoController::McuFunctionCode functionCode) const;

  std::unique_ptr<Sim::SimulatedMcu2Board> board;
  std::unique_ptr<LibKelvoController::Mcu2HardwareControl> control;
};

/// A frame's command number (bytes 1-3).
std::uint32_t commandOf(const std::vector<std::uint8_t>& frame);

}  // namespace Ondara::TestSupport
