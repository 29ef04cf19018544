// The service's instrument on the simulated one: taken down in the middle of a scan, it leaves no
// thread behind and touches no released driver (the sanitizer builds check the second part).

#include "EnvironmentVariable.h"
#include "SimulatedChipLayout.h"
#include "StateWatch.h"
#include "TempFolder.h"
#include "app/InstrumentGraph.h"

#include <config/RackLayoutReader.h>
#include <controller/KelvoController.h>
#include <libutils/Text.h>
#include <sim/SimulationRun.h>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <chrono>

namespace Ondara::Service {
namespace {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using LibKelvoController::InstrumentState;

std::size_t threadCount() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

TEST(InstrumentGraphTest, ReleasedInTheMiddleOfAScanItLeavesNoThreadBehind) {
  TestSupport::TempFolder folder(true);
  // Before any thread runs: the raw-image folder lies in the profile folder.
  TestSupport::EnvironmentVariable home("HOME", folder.path.string());
  auto run = Sim::SimulationRun::start(folder.path / "calib");
  ASSERT_TRUE(run) << LibUtils::toString(run.error());
  const auto simulationThreads = threadCount();

  {
    InstrumentGraph instrument;
    ASSERT_TRUE(instrument.openBoards(folder.path / "calib"));
    instrument.createScanDevice((*run)->cameraSdk());
    ASSERT_TRUE(instrument.createController());
    auto& facade = instrument.facade();
    // The service's facade is the library's own.
    const TestSupport::StateWatch watch(dynamic_cast<LibKelvoController::KelvoController&>(facade));

    ASSERT_TRUE(facade.startInitialization());
    ASSERT_TRUE(watch.waitFor(InstrumentState::Ready, 60s));
    ASSERT_TRUE(facade.openTray());
    ASSERT_TRUE(watch.waitFor(InstrumentState::TrayOpen, 60s));
    ASSERT_TRUE(facade.closeTray());
    ASSERT_TRUE(watch.waitFor(InstrumentState::Ready, 60s));
    const auto layout =
        LibKelvoController::parseRudexLayout(LibUtils::toWString(TestSupport::simulatedChipLayoutText()));
    ASSERT_TRUE(layout) << LibUtils::toString(layout.error());
    ASSERT_TRUE(facade.setLayout(*layout));
    LibKelvoController::StartScanParameters scan;
    scan.chamber = L"A1";
    scan.focus = 600;
    scan.exposures = {{{0}, 20}, {{2}, 20}, {{4}, 20}};
    ASSERT_TRUE(facade.startScan(scan));
    ASSERT_TRUE(watch.waitFor(InstrumentState::Scanning, 60s));

    instrument.release();
    instrument.release();
  }

  EXPECT_EQ(threadCount(), simulationThreads);
}

}  // namespace
}  // namespace Ondara::Service
