// The controller facade driving the simulated instrument through the whole instrument library:
// initialisation, the tray with its barcodes, the droplet-motion wait, scans and the alerts that
// end them.
#include "LogCapture.h"
#include "SimulatedInstrumentBench.h"

#include <config/RackLayoutReader.h>
#include <libutils/Text.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

namespace Ondara::LibKelvoController {
namespace {

using State = InstrumentState;
using TestSupport::SimulatedInstrumentBench;
using namespace std::chrono_literals;

std::string text(const std::wstring& wide) { return LibUtils::toString(wide); }

StartScanParameters scanOf(const std::wstring& chamber) {
  StartScanParameters request;
  request.chamber = chamber;
  request.focus = 1000;
  request.exposures[ChannelIndex{0}] = 5;
  request.exposures[ChannelIndex{3}] = 5;
  return request;
}

class KelvoControllerSimulatedTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(text(bench.startError()), ""); }

  KelvoController& facade() { return bench.controller(); }
  std::string lastError() { return text(facade().error().value_or(L"")); }

  void initialize() {
    ASSERT_TRUE(facade().startInitialization());
    ASSERT_TRUE(bench.waitForState(State::Ready)) << lastError();
  }
  /// Opens the tray, gives the layout and closes the tray: the chip ids are read.
  void loadChip(int dropletWaitMinutes) {
    ASSERT_TRUE(facade().openTray());
    ASSERT_TRUE(bench.waitForState(State::TrayOpen)) << lastError();
    const auto layout = parseRudexLayout(LibUtils::toWString(SimulatedInstrumentBench::layoutXml(dropletWaitMinutes)));
    ASSERT_TRUE(layout) << text(layout.error());
    ASSERT_TRUE(facade().setLayout(*layout));
    ASSERT_TRUE(facade().closeTray());
    ASSERT_TRUE(bench.waitForState(State::Ready)) << lastError();
  }

  SimulatedInstrumentBench bench;
};

TEST_F(KelvoControllerSimulatedTest, InitialisationReachesReadyAndTheTrayCyclesWithItsBarcodesRead) {
  ASSERT_NO_FATAL_FAILURE(initialize());
  EXPECT_EQ(*facade().getSerialNumber(), LibUtils::toWString(bench.instrument().model().stage.serialNumber));
  EXPECT_EQ(*facade().getChipIds(), (std::array<std::wstring, 4>{}));
  ASSERT_NO_FATAL_FAILURE(loadChip(0));
  EXPECT_EQ(*facade().getChipIds(), SimulatedInstrumentBench::trayLabels());
  EXPECT_FALSE(facade().error().has_value());
}

TEST_F(KelvoControllerSimulatedTest, MissingSettingFileLeavesTheInstrumentOfflineWithItsText) {
  boost::filesystem::remove(bench.calibFolder() / "Config.xml");
  ASSERT_TRUE(facade().startInitialization());
  ASSERT_TRUE(bench.waitForState(State::Offline));
  const auto error = facade().error();
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find(L"Config.xml"), std::wstring::npos) << text(*error);
}

TEST_F(KelvoControllerSimulatedTest, ScanAfterTheDropletWaitStoresTheChambersImages) {
  TestSupport::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(initialize());
  ASSERT_NO_FATAL_FAILURE(loadChip(2));
  ASSERT_TRUE(facade().startScan(scanOf(L"A1")));
  // The instrument waits for the droplets to settle, two minutes after the tray closed.
  ASSERT_TRUE(bench.waitForState(State::WaitingDropletMotion));
  ASSERT_TRUE(bench.machineClock.waitForWaiters(1));
  bench.machineClock.advance(1min);
  ASSERT_TRUE(bench.machineClock.waitForWaiters(1));
  EXPECT_EQ(*facade().getState(), State::WaitingDropletMotion);
  EXPECT_EQ(text(facade().getImages(L"A1").error()), "A1 not scanned yet");
  bench.machineClock.advance(1min);
  ASSERT_TRUE(bench.waitForState(State::Ready)) << lastError() << " state " << static_cast<int>(*facade().getState());
  if (HasFailure()) for (const auto& line : log.lines()) std::cerr << text(line.message) << "\n";

  const auto stored = facade().getImages(L"A1");
  ASSERT_TRUE(stored);
  ASSERT_TRUE(*stored) << text(stored->error());
  const auto& images = ***stored;
  ASSERT_EQ(images.size(), 2u);
  for (const auto& [channel, image] : images) {
    SCOPED_TRACE(channel.index);
    EXPECT_GT(image.width(), 0u);
    EXPECT_GT(image.height(), 0u);
  }
}

}  // namespace
}  // namespace Ondara::LibKelvoController
