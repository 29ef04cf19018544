// Round trip of one MCU1 object read (request frame out, reply frame back, CRC checked) through the
// real serial transport and the simulated MCU1 board on a pseudo-terminal.
//
// The instrument's line sets a floor: every write waits 10 ms first, and the two 10-byte frames take
// 2 x 10 x 10 bits at 115200 baud (1.74 ms). A pseudo-terminal carries bytes at memory speed, so the
// simulated board can pace its side like the real line ("paced"); the request's own bytes are
// modelled by starting the reply ten byte times late.
#include "hal/BoardLines.h"
#include "hal/McuFrame.h"
#include "hal/McuFunctionCode.h"
#include "hal/McuRequestHelpers.h"
#include "sim/SimulatedMcu1Board.h"

#include <benchmark/benchmark.h>

namespace {

using namespace std::chrono_literals;
using namespace Ondara::LibKelvoController;

constexpr double baud = 115200.0;
constexpr double frameBits = 10 * 10;  // ten bytes of ten bits (start, 8 data, stop)

void ObjectReadRoundTrip(benchmark::State& state) {
  const auto writePause = std::chrono::milliseconds(state.range(0));
  const bool pacedLine = state.range(1) != 0;

  Ondara::Sim::SimulatedMcu1BoardSettings boardSettings;
  if (pacedLine) boardSettings.line.lineBaud = static_cast<unsigned>(baud);
  auto board = Ondara::Sim::SimulatedMcu1Board::create(boardSettings);
  SerialPortSettings portSettings;
  portSettings.writePause = writePause;
  portSettings.openFlushTime = 20ms;
  auto port = board ? openBoardLine((*board)->devicePath(), Ondara::LibUtils::Log::mcu1Frame, 2s, portSettings)
                    : tl::make_unexpected(board.error());
  if (!port) {
    state.SkipWithError("no simulated line");
    return;
  }

  const auto frame =
      McuFrame::build(static_cast<std::uint8_t>(McuFunctionCode::read), 0x513012, McuFrame::toValueBytes(0));
  for (auto _ : state) {
    const auto reply = executeSynchronously([&](FramePromise promise) {
      (void)(*port)->sendRequest(frame, &McuFrame::isIncomplete,
                                 [promise](FrameResult result) { promise->set_value(std::move(result)); });
    });
    if (!reply || !checkFrameCrc(*reply)) {
      state.SkipWithError("read failed");
      break;
    }
  }
  const double floorMs = static_cast<double>(writePause.count()) + 2 * frameBits / baud * 1000.0;
  state.counters["floor_ms"] = floorMs;
  state.counters["write_pause_ms"] = static_cast<double>(writePause.count());
  state.counters["paced_line"] = pacedLine ? 1 : 0;
}

// {write pause in ms, paced line}: the instrument's settings on both lines, then the transport's
// own cost without the pause.
BENCHMARK(ObjectReadRoundTrip)
    ->ArgNames({"pause_ms", "paced"})
    ->Args({10, 0})
    ->Args({10, 1})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
