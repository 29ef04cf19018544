/*
 * Support for tests of the MCU1 control against a simulated board. The bench creates the board,
 * opens a port to its device path and builds either the public control with a signal recorder or
 * the implementation control, depending on the mode. Helpers build the expected board requests,
 * such as reads, writes, actions and velocity-profile writes, and decode the board's recorded
 * traffic for comparison. Waiting helpers poll the traffic recorder until enough requests with a
 * given function code have reached the board.
 */
#include "Mcu1TestBench.h"

#include "PortTestSupport.h"
#include "sim/BoardFrame.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <stdexcept>

namespace Ondara::TestSupport {

using namespace std::chrono_literals;
using LibKelvoController::functionCodeNumber;
using LibKelvoController::Mcu1Configuration;
using LibKelvoController::Mcu1ControlSettings;
using LibKelvoController::McuFunctionCode;

// Timeouts and intervals are shortened so recovery and keep-alive behaviour show up within a
// test's run time.
Mcu1ControlSettings fastMcu1Settings() {
  Mcu1ControlSettings settings;
  settings.recoveryPause = 5ms;
  settings.recoveryFlush = 30ms;
  settings.comErrorCatchTime = 2s;
  settings.resetTimeout = 5s;
  settings.unlockTimeout = 10s;
  settings.lockTimeout = 10s;
  settings.homingTimeout = 10s;
  settings.scanTimeout = 10s;
  settings.ledMeasurementTimeout = 10s;
  settings.parkTimeout = 10s;
  settings.moveTimeout = 10s;
  settings.inclinationTimeout = 10s;
  settings.keepAliveInterval = 100ms;
  settings.keepAlivePoll = 5ms;
  return settings;
}

Mcu1Configuration simulatedMcu1Configuration() {
  Mcu1Configuration configuration;
  auto& board = configuration.board;
  // Every value is distinct, so each one can be recognised in the recorded writes. profileWrites
  // relies on the velocity, acceleration and deceleration numbers following the 2000 and 3000
  // patterns.
  board.ledPositions = {1100, 1200, 1300, 1400, 1500, -1600};
  board.opticalChannelChannel7 = 7;
  board.ledSensorCenterOffset = 250;
  board.ledCurrents = {501, 502, 503, 504, 505, 506, 507};
  board.flashTimeChannel7 = 77;
  board.cameraTimings = {3, 4, 86};
  board.flashWindowTimeMargin = 10;
  board.imagingVelocity = {2001, 2002, 2003, 2004};
  board.imagingAcceleration = {2101, 2102, 2103, 2104};
  board.imagingDeceleration = {2201, 2202, 2203, 2204};
  board.positioningVelocity = {3001, 3002, 3003, 3004};
  board.positioningAcceleration = {3101, 3102, 3103, 3104};
  board.positioningDeceleration = {3201, 3202, 3203, 3204};
  board.servoScale = {1000001, 1000002, 1000003, 1000004};
  auto& scan = configuration.scan;
  scan.serialNumber = "123";
  scan.parkPosition = {10, 20, 30, 4};
  scan.maximumHeatfoilTemperature = 50.0F;
  return configuration;
}

std::ostream& operator<<(std::ostream& out, const BoardRequest& request) {
  // The flags are restored afterwards so the hex mode does not leak into later output.
  // readOf(0x10) prints "{code 6, 0x10, 0x0}".
  const auto flags = out.flags();
  out << "{code " << std::dec << int(request.functionCode) << ", 0x" << std::hex << request.address << ", 0x"
      << request.value << "}";
  out.flags(flags);
  return out;
}

BoardRequest readOf(std::uint32_t address) { return BoardRequest{6, address, 0}; }
BoardRequest writeOf(std::uint32_t address, std::uint32_t value) { return BoardRequest{7, address, value}; }
BoardRequest actionOf(std::uint8_t action) { return BoardRequest{10, 0x111001, action}; }

// Encodes the request the way the simulated board frames it, for byte-wise comparison with
// requestFrames.
std::vector<std::uint8_t> encoded(const BoardRequest& request) {
  Sim::BoardFrame frame;
  frame.functionCode = request.functionCode;
  frame.address = request.address;
  frame.value = request.value;
  return frame.encode();
}

std::vector<BoardRequest> profileWrites(LibKelvoController::Impl::Mcu1Control::VelocityProfile profile) {
  const std::uint32_t base = profile == LibKelvoController::Impl::Mcu1Control::VelocityProfile::imaging ? 2000 : 3000;
  std::vector<BoardRequest> writes;
  for (std::uint32_t axis = 0; axis < 4; ++axis) {
    // Twelve writes, three per axis in axis order, with the axis in the third hex digit from the
    // top. For the imaging profile, axis 1 gives 0x322002 = 2002, 0x322012 = 2102 and 0x322014 =
    // 2202, matching simulatedMcu1Configuration.
    writes.push_back(writeOf(0x312002 + (axis << 16), base + 1 + axis));
    writes.push_back(writeOf(0x312012 + (axis << 16), base + 101 + axis));
    writes.push_back(writeOf(0x312014 + (axis << 16), base + 201 + axis));
  }
  return writes;
}

Mcu1TestBench::Mcu1TestBench(Mode mode, Mcu1ControlSettings settings, Sim::SimulatedMcu1BoardSettings boardSettings,
                             std::chrono::milliseconds portTimeout)
    : mode(mode) {
  auto created = Sim::SimulatedMcu1Board::create(boardSettings);
  // Without a board there is nothing to open a port to, so construction fails with an exception.
  if (!created) throw std::runtime_error("no simulated MCU1 board");
  board = std::move(*created);
  open(portTimeout, settings);
}

void Mcu1TestBench::open(std::chrono::milliseconds portTimeout, Mcu1ControlSettings settings) {
  auto port = openPort(board->devicePath(), portTimeout);
  // Only one of control and impl is set; signals exist only with the public control.
  if (mode == Mode::publicControl) {
    control = std::make_unique<LibKelvoController::Mcu1Control>(std::move(port), settings);
    signals = std::make_unique<SignalRecorder>(*control);
  } else {
    impl = std::make_unique<LibKelvoController::Impl::Mcu1Control>(std::move(port), nullptr, settings);
  }
}

Mcu1TestBench::~Mcu1TestBench() { deleteControl(); }

void Mcu1TestBench::deleteControl() {
  // The recorder goes with the control whose signals it watches.
  control.reset();
  signals.reset();
  impl.reset();
}

void Mcu1TestBench::reopen(std::chrono::milliseconds portTimeout, Mcu1ControlSettings settings) {
  deleteControl();
  open(portTimeout, settings);
  // Cleared after opening, so later checks see only the traffic that follows the reopen.
  board->recorder().clear();
}

bool Mcu1TestBench::waitForNextKeepAlive() const {
  // Counts the keep-alives so far and waits, with the default timeout, for one more.
  return waitForRequests(McuFunctionCode::keepAlive,
                         board->recorder().requests(functionCodeNumber(McuFunctionCode::keepAlive)).size() + 1);
}

void Mcu1TestBench::initialise(const Mcu1Configuration& configuration) {
  // Needs the public-control mode. On failure ASSERT_TRUE returns from this function, and the
  // recorder is then left uncleared.
  const auto initialised = control->initialize(configuration, true);
  ASSERT_TRUE(initialised) << ascii(initialised.error());
  board->recorder().clear();
}

std::vector<SignalRecorder::Event> Mcu1TestBench::outcomes(std::size_t count) const {
  EXPECT_TRUE(signals->waitFor(count));
  // Waiting for a later keep-alive gives a point in time after the awaited events; EXPECT failures
  // are reported without stopping the return.
  EXPECT_TRUE(waitForNextKeepAlive());
  EXPECT_EQ(signals->unpaired(), std::vector<std::string>{});
  return signals->events();
}

std::vector<BoardRequest> Mcu1TestBench::requests(bool withKeepAlives) const {
  std::vector<BoardRequest> decoded;
  for (const auto& entry : board->recorder().requests()) {
    const auto frame = Sim::BoardFrame::decode(entry.bytes);
    // Entries that do not decode as a frame are dropped instead of failing the test.
    if (!frame) continue;
    if (!withKeepAlives && frame->functionCode == functionCodeNumber(McuFunctionCode::keepAlive)) continue;
    decoded.push_back(BoardRequest{frame->functionCode, frame->address, frame->value});
  }
  return decoded;
}

std::vector<std::vector<std::uint8_t>> Mcu1TestBench::requestFrames() const {
  std::vector<std::vector<std::uint8_t>> frames;
  for (const auto& entry : board->recorder().requests()) {
    // The function code is taken from the upper four bits of the first byte. Empty entries are
    // skipped, and frames are kept even if they would not decode.
    if (!entry.bytes.empty() && entry.bytes.front() >> 4 != functionCodeNumber(McuFunctionCode::keepAlive))
      frames.push_back(entry.bytes);
  }
  return frames;
}

bool Mcu1TestBench::waitForRequests(McuFunctionCode functionCode, std::size_t count,
                                    std::chrono::milliseconds timeout) const {
  return board->recorder().waitUntil(
      [&](const std::vector<Sim::TrafficRecorder::Entry>& entries) {
        std::size_t found = 0;
        for (const auto& entry : entries) {
          // Counts only traffic sent to the board, matching the function code in the first byte's
          // upper four bits. The whole recorded list is recounted each time the condition is
          // checked.
          if (entry.direction == Sim::TrafficRecorder::Direction::toBoard && !entry.bytes.empty() &&
              entry.bytes.front() >> 4 == functionCodeNumber(functionCode)) {
            ++found;
          }
        }
        return found >= count;
      },
      timeout);
}

}  // namespace Ondara::TestSupport
