// The state machine and the facade over the real scan workflow (on the fake scan device): an
// alert's abort reaches the scan it was asked for, wherever that scan is in its start.
#include "FakeBarcodeScanning.h"
#include "FakeInitializationSequence.h"
#include "HeldMcu2Control.h"
#include "LogCapture.h"
#include "StateWatch.h"
#include "VirtualClock.h"
#include "WorkflowFixture.h"

#include "controller/KelvoController.h"
#include "controller/StateMachine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

namespace Ondara::LibKelvoController {
namespace {

using State = InstrumentState;
using namespace std::chrono_literals;

// The alert lands while the scan thread sends the scanning fan speeds, before it has handed the
// request to the workflow: the scan must not start, and no image of it may be served.
TEST(StateMachineWorkflowTest, AlertBeforeTheWorkflowTookTheScanStopsItBeforeItsFirstStep) {
  TestSupport::LogCapture log;
  TestSupport::WorkflowFixture fixture;
  fixture.configure(false);
  TestSupport::HeldMcu2Control mcu2;
  TestSupport::FakeBarcodeScanning barcodeScanning;
  TestSupport::VirtualClock clock(TestSupport::VirtualClock::Mode::manual);
  auto facade = std::make_unique<KelvoController>(
      std::make_unique<StateMachine>(fixture.volpi, mcu2, *fixture.workflow, barcodeScanning,
                                     std::make_unique<TestSupport::FakeInitializationSequence>(), clock,
                                     StateMachineSettings{}),
      clock);
  const TestSupport::StateWatch watch(*facade);

  ASSERT_TRUE(facade->startInitialization());
  ASSERT_TRUE(watch.waitFor(State::Ready, 10s));
  mcu2.fanHold.engage();
  ASSERT_TRUE(facade->startScan(TestSupport::WorkflowFixture::request({{0, 100}})));
  ASSERT_TRUE(mcu2.fanHold.waitForHeld());
  // The scan thread may get to its fans before the machine has entered Scanning.
  ASSERT_TRUE(watch.waitFor(State::Scanning, 10s));

  auto alert = std::async(std::launch::async, [&] { return mcu2.emitVoltageAlert(VoltageAlert::Plm24VAlert1); });
  // The alert's abort comes before its own fan command, which the hold keeps as well.
  ASSERT_TRUE(mcu2.fanHold.waitForHeld(2));
  mcu2.fanHold.release();
  ASSERT_TRUE(alert.get());
  ASSERT_TRUE(watch.waitFor(State::Offline, 10s));
  // The scan's start gives up at its first step and reports the abort, which the alert explains.
  ASSERT_TRUE(log.waitFor(L"error of the scan aborted by an alert: Scan aborted", 10s));

  EXPECT_EQ(facade->error().value_or(L""), L"PLM 24V alert 1");
  EXPECT_EQ(fixture.volpi.calls.count("prepareScan"), 0u);
  EXPECT_EQ(fixture.volpi.calls.count("acquireImage"), 0u);
  EXPECT_TRUE(fixture.volpi.startScans().empty());
  const auto images = facade->getImages(L"A1");
  ASSERT_FALSE(images);
  EXPECT_EQ(images.error(), L"Unable to find images for chamber A1");
  facade.reset();
}

}  // namespace
}  // namespace Ondara::LibKelvoController
