// Destroying the state machine while its actions run: the action threads are stopped and joined,
// running handlers are waited for, and signals that come afterwards find nothing to call.
#include "StateMachineBench.h"

#include <gtest/gtest.h>

namespace Ondara::LibKelvoController {
namespace {

using State = InstrumentState;
using TestSupport::StateMachineBench;
using namespace std::chrono_literals;

TEST(StateMachineShutdownTest, DestroyedDuringTheDropletWait) {
  StateMachineBench bench;
  ASSERT_TRUE(bench.reachWaitingDropletMotion(5));
  bench.destroyMachine();
  // The wait was cut short by the stop, not by time: no scan was asked for.
  bench.clock.advance(10min);
  EXPECT_TRUE(bench.workflow.startedScans().empty());
}

TEST(StateMachineShutdownTest, DestroyedDuringTheHeatfoilWaitStopsIt) {
  StateMachineBench bench;
  bench.workflow.heatfoilHold.engage();
  ASSERT_TRUE(bench.machine().startInitialization());
  ASSERT_TRUE(bench.workflow.heatfoilHold.waitForHeld());
  // Only the initialisation's own stop can end this wait; the workflow is not aborted for it.
  bench.destroyMachine(false);
  EXPECT_EQ(bench.workflow.calls.count("abort"), 0u);
  EXPECT_EQ(bench.scanDevice.calls.count("measureLeds"), 0u);
}

TEST(StateMachineShutdownTest, DestroyedDuringABarcodeScanWhoseReportComesLater) {
  StateMachineBench bench;
  ASSERT_TRUE(bench.reachTrayClosing());
  bench.destroyMachine();
  EXPECT_TRUE(bench.barcodeScanning.emitBarcodes({L"H", L"C1", L"C2", L"C3"}));
  EXPECT_TRUE(bench.barcodeScanning.emitError(L"late"));
}

TEST(StateMachineShutdownTest, DestroyedDuringATrayMoveWhoseEndComesLater) {
  StateMachineBench bench;
  ASSERT_TRUE(bench.reachTrayOpening());
  bench.destroyMachine();
  EXPECT_TRUE(bench.scanDevice.emitMoveFinished());
  EXPECT_TRUE(bench.scanDevice.emitError(L"Move to failed"));
}

TEST(StateMachineShutdownTest, DestroyedWhileAHandlerRuns) {
  StateMachineBench bench;
  ASSERT_TRUE(bench.reachReady());
  bench.mcu2.ledHold.engage();
  // The alert's Error row is held in its LED command on the emitting thread.
  std::thread alert([&] { (void)bench.mcu2.emitVoltageAlert(VoltageAlert::Plm5VAlert); });
  ASSERT_TRUE(bench.mcu2.ledHold.waitForHeld());
  std::thread destroyer([&] { bench.destroyMachine(false); });
  bench.mcu2.ledHold.release();
  destroyer.join();
  alert.join();
  EXPECT_TRUE(bench.mcu2.emitVoltageAlert(VoltageAlert::Plm5VAlert));
  EXPECT_TRUE(bench.mcu2.emitEjectPressed());
  EXPECT_TRUE(bench.workflow.emitScanFinished(tl::make_unexpected(std::wstring(L"late"))));
}

TEST(StateMachineShutdownTest, DestroyedDuringScanAndTiltMeasurement) {
  for (const State state : {State::Scanning, State::MeasuringTilt, State::Initializing}) {
    StateMachineBench bench;
    ASSERT_TRUE(bench.reach(state));
    bench.destroyMachine();
    EXPECT_TRUE(bench.workflow.emitError(L"late error"));
  }
}

}  // namespace
}  // namespace Ondara::LibKelvoController
