#pragma once

#include "ExpectedText.h"
#include "LogCapture.h"
#include "Mcu1ControlImpl.h"
#include "SignalRecorder.h"
#include "hal/Mcu1Control.h"
#include "hal/McuFunctionCode.h"
#include "sim/SimulatedMcu1Board.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace Ondara::TestSupport {

/// The board's action codes of a scan and of a move to a position.
constexpr std::uint8_t scanAction = 0x22;
constexpr std::uint8_t positioning = 0x24;
/// The control's answer to an action asked for while another one runs.
inline const std::wstring refusalText = L"Another MCU1 action is still running";

/// MCU1 settings that keep tests fast: short pauses, flushes and keep-alive interval. Reply
/// time-outs stay far above the board's reply times, which a loaded machine stretches; a reply
/// ends its wait at once, so they cost nothing.
LibKelvoController::Mcu1ControlSettings fastMcu1Settings();

/// A configuration that the simulated board accepts (serial number 123), with a distinct value in
/// every field the control writes to the board.
LibKelvoController::Mcu1Configuration simulatedMcu1Configuration();

/// One request as the board received it.
struct BoardRequest {
  std::uint8_t functionCode;
  std::uint32_t address;
  std::uint32_t value;
  bool operator==(const BoardRequest& other) const {
    return functionCode == other.functionCode && address == other.address && value == other.value;
  }
};
std::ostream& operator<<(std::ostream& out, const BoardRequest& request);

BoardRequest readOf(std::uint32_t address);
BoardRequest writeOf(std::uint32_t address, std::uint32_t value);
BoardRequest actionOf(std::uint8_t action);
/// The bytes of the request, encoded by the simulated board's own frame code.
std::vector<std::uint8_t> encoded(const BoardRequest& request);

/// The twelve writes of a velocity profile of the simulated configuration: velocity, acceleration
/// and deceleration of each axis in turn.
std::vector<BoardRequest> profileWrites(LibKelvoController::Impl::Mcu1Control::VelocityProfile profile);

/// A simulated MCU1 board and, on its line, either the public control (with its signals
/// recorded) or the bare implementation (which emits nothing).
class Mcu1TestBench {
 public:
  enum class Mode { publicControl, implementation };
  /// The port's default reply time-out: far above any reply time of the simulated board.
  static constexpr std::chrono::milliseconds replyTimeout{5000};
  /// For tests whose requests get no reply and must time out (and stay fast).
  static constexpr std::chrono::milliseconds lostReplyTimeout{300};

  explicit Mcu1TestBench(Mode mode = Mode::publicControl,
                         LibKelvoController::Mcu1ControlSettings settings = fastMcu1Settings(),
                         Sim::SimulatedMcu1BoardSettings boardSettings = {},
                         std::chrono::milliseconds portTimeout = replyTimeout);
  ~Mcu1TestBench();
  Mcu1TestBench(const Mcu1TestBench&) = delete;
  Mcu1TestBench& operator=(const Mcu1TestBench&) = delete;

  /// The requests that reached the board, in order, keep-alives left out unless asked for.
  std::vector<BoardRequest> requests(bool withKeepAlives = false) const;
  /// The bytes of the requests that reached the board, in order, keep-alives left out.
  std::vector<std::vector<std::uint8_t>> requestFrames() const;
  /// Waits (bounded) until the board has received this many requests of the function code.
  bool waitForRequests(LibKelvoController::McuFunctionCode functionCode, std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  /// Deletes the control (shutting the board down as it does).
  void deleteControl();
  /// Replaces the control by a new one, of the same mode, on a new port with this default reply
  /// time-out and with these settings; then forgets the requests sent so far.
  void reopen(std::chrono::milliseconds portTimeout,
              LibKelvoController::Mcu1ControlSettings settings = fastMcu1Settings());
  /// Waits (bounded) until the control's keep-alive task has sent one more frame. It sends one only
  /// after a quiet keep-alive interval, so the wait marks a window in which anything still coming
  /// from the control's threads shows.
  bool waitForNextKeepAlive() const;

  /// Initialises the public control (homing included), then forgets the requests the
  /// initialisation sent; a failure is fatal to the test.
  void initialise(const LibKelvoController::Mcu1Configuration& configuration = simulatedMcu1Configuration());
  /// Waits (bounded) until count carrying signals have come, then for the next keep-alive to show
  /// that nothing follows; the carrying signals recorded so far. Each must have come just after its
  /// report on `reported`.
  std::vector<SignalRecorder::Event> outcomes(std::size_t count = 1) const;

  /// First, so that it outlives every thread that logs.
  LogCapture logs;
  std::unique_ptr<Sim::SimulatedMcu1Board> board;
  std::unique_ptr<LibKelvoController::Mcu1Control> control;
  std::unique_ptr<LibKelvoController::Impl::Mcu1Control> impl;
  std::unique_ptr<SignalRecorder> signals;

 private:
  void open(std::chrono::milliseconds portTimeout, LibKelvoController::Mcu1ControlSettings settings);

  const Mode mode;
};

}  // namespace Ondara::TestSupport
