// The state machine on the real MCU2 driver and the simulated MCU2 board: an alert reaches the
// state machine on the driver's monitor thread, and the Error transition sends its LED and fan
// commands from that same thread. This holds only while the driver emits its signals after
// releasing its command lock; were it to emit under the lock, the commands would deadlock.
#include "FakeBarcodeScanning.h"
#include "FakeImageAcquisition.h"
#include "FakeInitializationSequence.h"
#include "FakeVolpiControl.h"
#include "Mcu2TestBench.h"
#include "PortTestSupport.h"
#include "StateWatch.h"
#include "VirtualClock.h"

#include "controller/StateMachine.h"

#include <hal/HybridMcu2Control.h>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <chrono>

namespace Ondara::LibKelvoController {
namespace {

using namespace std::chrono_literals;

TEST(StateMachineMcu2MonitorTest, VoltageAlertTakesTheInstrumentOfflineWithLedAndFansSentFromTheMonitorThread) {
  auto board = Sim::SimulatedMcu2Board::create({});
  ASSERT_TRUE(board);
  const auto folder = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("calib-%%%%%%");
  boost::filesystem::create_directories(folder);
  {
    HybridMcu2Control mcu2(TestSupport::openPort((*board)->devicePath(), TestSupport::Mcu2TestBench::replyTimeout),
                           folder, TestSupport::fastMcu2Settings());
    ASSERT_TRUE(mcu2.init());
    TestSupport::FakeVolpiControl scanDevice;
    TestSupport::FakeImageAcquisition workflow;
    TestSupport::FakeBarcodeScanning barcodes;
    TestSupport::VirtualClock clock;
    StateMachine machine(scanDevice, mcu2, workflow, barcodes,
                         std::make_unique<TestSupport::FakeInitializationSequence>(), clock);
    const TestSupport::StateWatch watch(machine);
    ASSERT_TRUE(machine.startInitialization());
    ASSERT_TRUE(watch.waitFor(InstrumentState::Ready, 10s));

    (*board)->raiseEvents(1u << 3);
    ASSERT_TRUE(watch.waitFor(InstrumentState::Offline, 10s));
    // Nothing appended: the LED and fan commands of going offline reached the board.
    ASSERT_TRUE(machine.error());
    EXPECT_EQ(*machine.error(), L"PLM 24V alert 1");
    EXPECT_EQ((*board)->leds()[0], 0xBB);
  }
  boost::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace Ondara::LibKelvoController
