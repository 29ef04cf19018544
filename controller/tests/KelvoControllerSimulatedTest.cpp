// The controller facade driving the simulated instrument through the whole instrument library:
// initialisation, the tray with its barcodes, the droplet-motion wait, scans and the alerts that
// end them.
#include "SimulatedInstrumentBench.h"

#include <config/RackLayoutReader.h>
#include <hal/McuFunctionCode.h>
#include <libutils/Text.h>

#include <sim/BoardFrame.h>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <thread>

namespace Ondara::LibKelvoController {
namespace {

using State = InstrumentState;
using TestSupport::SimulatedInstrumentBench;
using namespace std::chrono_literals;
using Sim::SimulatedMcu1Board;

// The boards' protocol numbers, written down here for driving the simulated boards.
constexpr std::uint8_t scanAction = 0x22;
constexpr std::uint8_t ejectEvent = 0x02;
constexpr std::uint8_t hatchEvent = 0x04;
constexpr std::uint8_t plm24VAlert1Event = 0x08;

// Narrows wide text so that gtest comparisons and failure messages print it readably.
std::string text(const std::wstring& wide) { return LibUtils::toString(wide); }

// Builds a request for the chamber at focus 1000 with a 5 ms exposure on channels 0 and 3; the
// image test relies on these two channels when it expects exactly two stored images.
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
  // Every test needs the bench to have started its simulated instrument; an empty start error
  // means it did, and a fatal failure here skips the test body.
  void SetUp() override { ASSERT_EQ(text(bench.startError()), ""); }

  KelvoController& facade() { return bench.controller(); }
  // Gives an empty string when the facade holds no error, so it can be streamed after any failed
  // wait without a check.
  std::string lastError() { return text(facade().error().value_or(L"")); }

  void initialize() {
    // Starting only requests the initialisation; the wait on Ready is what shows it finished, and
    // the error text is printed if the instrument ends elsewhere, such as Offline.
    ASSERT_TRUE(facade().startInitialization());
    ASSERT_TRUE(bench.waitForState(State::Ready)) << lastError();
  }
  /// Opens the tray, gives the layout and closes the tray: the chip ids are read.
  void loadChip(int dropletWaitMinutes) {
    ASSERT_TRUE(facade().openTray());
    ASSERT_TRUE(bench.waitForState(State::TrayOpen)) << lastError();
    // The bench's layout XML carries the droplet-motion wait in minutes; a parser failure stops
    // the helper with the parser's text.
    const auto layout = parseRudexLayout(LibUtils::toWString(SimulatedInstrumentBench::layoutXml(dropletWaitMinutes)));
    ASSERT_TRUE(layout) << text(layout.error());
    ASSERT_TRUE(facade().setLayout(*layout));
    // Closing after the layout is set is what reads the chip ids; the first test expects them
    // empty before this and equal to the tray labels after it.
    ASSERT_TRUE(facade().closeTray());
    ASSERT_TRUE(bench.waitForState(State::Ready)) << lastError();
  }

  /// Starts a scan of A1 whose tiles each take long on the MCU1 board, and waits (bounded) until
  /// the first tile's scan runs there.
  void startSlowScan() {
    // Each scan action on the MCU1 board now lasts 3 s, long enough for a test to raise a board
    // event while the first tile still runs.
    bench.instrument().mcu1().setActionBehaviour(scanAction, SimulatedMcu1Board::ActionBehaviour::lasting(3s));
    ASSERT_TRUE(facade().startScan(scanOf(L"A1")));
    // The 300 s bound only stops a hung run; the loop polls every 2 ms until the board reports the
    // scan action as running.
    const auto deadline = std::chrono::steady_clock::now() + 300s;
    while (bench.instrument().mcu1().runningAction() != scanAction) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << lastError();
      std::this_thread::sleep_for(2ms);
    }
  }
  /// How many tile scans the MCU1 board was asked to run.
  std::size_t tileScans() {
    // Counts the recorded executeAction requests whose decoded frame has the scan action in the
    // low byte of its value; frames that fail to decode are skipped.
    std::size_t count = 0;
    for (const auto& entry :
         bench.instrument().mcu1().recorder().requests(functionCodeNumber(McuFunctionCode::executeAction))) {
      const auto frame = Sim::BoardFrame::decode(entry.bytes);
      if (frame && (frame->value & 0xFF) == scanAction) ++count;
    }
    return count;
  }

  // Owns the simulated instrument and the controller; as a fixture member it is built before SetUp
  // runs.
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

// Removing Config.xml from the calibration folder makes the initialisation fail, and the error
// text must name that file.
TEST_F(KelvoControllerSimulatedTest, MissingSettingFileLeavesTheInstrumentOfflineWithItsText) {
  boost::filesystem::remove(bench.calibFolder() / "Config.xml");
  ASSERT_TRUE(facade().startInitialization());
  ASSERT_TRUE(bench.waitForState(State::Offline));
  const auto error = facade().error();
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find(L"Config.xml"), std::wstring::npos) << text(*error);
}

TEST_F(KelvoControllerSimulatedTest, ScanAfterTheDropletWaitStoresTheChambersImages) {
  ASSERT_NO_FATAL_FAILURE(initialize());
  // A two-minute droplet wait, measured on the bench's machine clock, so the test advances it by
  // hand rather than waiting.
  ASSERT_NO_FATAL_FAILURE(loadChip(2));
  ASSERT_TRUE(facade().startScan(scanOf(L"A1")));
  // The instrument waits for the droplets to settle, two minutes after the tray closed.
  ASSERT_TRUE(bench.waitForState(State::WaitingDropletMotion));
  // Waiting until the droplet wait blocks on the clock keeps the advance from happening before the
  // wait has begun.
  ASSERT_TRUE(bench.machineClock.waitForWaiters(1));
  bench.machineClock.advance(1min);
  ASSERT_TRUE(bench.machineClock.waitForWaiters(1));
  EXPECT_EQ(*facade().getState(), State::WaitingDropletMotion);
  EXPECT_EQ(text(facade().getImages(L"A1").error()), "A1 not scanned yet");
  // The second minute completes the two-minute wait, so the scan runs and the instrument returns
  // to Ready.
  bench.machineClock.advance(1min);
  ASSERT_TRUE(bench.waitForState(State::Ready)) << lastError();

  const auto stored = facade().getImages(L"A1");
  ASSERT_TRUE(stored);
  // getImages returns two layers: the outer one says whether the chamber is known, the inner one
  // is the scan's own result; three dereferences reach the images.
  ASSERT_TRUE(*stored) << text(stored->error());
  const auto& images = ***stored;
  // One image per channel given an exposure in scanOf.
  ASSERT_EQ(images.size(), 2u);
  for (const auto& [channel, image] : images) {
    SCOPED_TRACE(channel.index);
    EXPECT_GT(image.width(), 0u);
    EXPECT_GT(image.height(), 0u);
  }
}

TEST_F(KelvoControllerSimulatedTest, ChamberOfAHugeWellIsRefusedAndTheInstrumentStaysReady) {
  ASSERT_NO_FATAL_FAILURE(initialize());
  ASSERT_NO_FATAL_FAILURE(loadChip(0));
  std::string xml = SimulatedInstrumentBench::layoutXml(0);
  const std::string sizeKey = "WellSizeXMm=\"";
  // Points at the first WellSizeXMm value and replaces everything up to its closing quote with
  // 1e6, so the chamber's pictures cannot fit in memory.
  const auto size = xml.find(sizeKey) + sizeKey.size();
  xml.replace(size, xml.find('"', size) - size, "1e6");
  const auto huge = parseRudexLayout(LibUtils::toWString(xml));
  ASSERT_TRUE(huge) << text(huge.error());
  ASSERT_TRUE(facade().setLayout(*huge));
  const auto refusal = facade().startScan(scanOf(L"A1"));
  ASSERT_FALSE(refusal);
  // rfind at position 0 checks only that the error starts with this prefix; the rest of the text
  // carries the computed sizes.
  EXPECT_EQ(text(refusal.error()).rfind("Chamber pictures do not fit in memory: chamber A1, ", 0), 0u)
      << text(refusal.error());
  EXPECT_EQ(*facade().getState(), State::Ready);
  EXPECT_FALSE(facade().error().has_value());
  EXPECT_EQ(tileScans(), 0u);
}

TEST_F(KelvoControllerSimulatedTest, EjectDuringTheDropletWaitOpensTheTray) {
  ASSERT_NO_FATAL_FAILURE(initialize());
  // A five-minute wait that the test never advances, so the scan is still waiting when the eject
  // event arrives.
  ASSERT_NO_FATAL_FAILURE(loadChip(5));
  ASSERT_TRUE(facade().startScan(scanOf(L"A1")));
  ASSERT_TRUE(bench.waitForState(State::WaitingDropletMotion));
  bench.instrument().mcu2().raiseEvents(ejectEvent);
  ASSERT_TRUE(bench.waitForState(State::TrayOpen)) << lastError();
  EXPECT_EQ(tileScans(), 0u);
}

TEST_F(KelvoControllerSimulatedTest, HatchOpenedDuringAScanDiscardsItsImages) {
  ASSERT_NO_FATAL_FAILURE(initialize());
  ASSERT_NO_FATAL_FAILURE(loadChip(0));
  ASSERT_NO_FATAL_FAILURE(startSlowScan());
  bench.instrument().mcu2().raiseEvents(hatchEvent);
  // The tiles after the first run at the board's usual pace.
  bench.instrument().mcu1().setActionBehaviour(scanAction, SimulatedMcu1Board::ActionBehaviour::lasting(20ms));
  ASSERT_TRUE(bench.waitForState(State::Ready)) << lastError();
  const auto stored = facade().getImages(L"A1");
  ASSERT_TRUE(stored);
  // The chamber is known, but its result is the hatch error instead of images.
  ASSERT_FALSE(*stored);
  EXPECT_EQ(text(stored->error()), "Hatch has been opened during scan. Images have been discarded");
}

TEST_F(KelvoControllerSimulatedTest, VoltageAlertDuringAScanAbortsItAndTakesTheInstrumentOffline) {
  ASSERT_NO_FATAL_FAILURE(initialize());
  ASSERT_NO_FATAL_FAILURE(loadChip(0));
  ASSERT_NO_FATAL_FAILURE(startSlowScan());
  bench.instrument().mcu2().raiseEvents(plm24VAlert1Event);
  ASSERT_TRUE(bench.waitForState(State::Offline));
  EXPECT_EQ(text(facade().error().value_or(L"")), "PLM 24V alert 1");
  // The first tile's scan was aborted on the board, and no further tile was asked for.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (bench.instrument().mcu1().runningAction() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_FALSE(bench.instrument().mcu1().runningAction().has_value());
  // Only the first tile, the one aborted, was requested.
  EXPECT_EQ(tileScans(), 1u);
  // The facade forgets the scan's images on the error's notice, which follows the state change.
  const std::string forgotten = "Unable to find images for chamber A1";
  std::string images = text(facade().getImages(L"A1").error());
  // The images are forgotten later than the state change, so the text is polled until it changes
  // or the deadline passes.
  while (images != forgotten && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
    images = text(facade().getImages(L"A1").error());
  }
  EXPECT_EQ(images, forgotten);
}

TEST_F(KelvoControllerSimulatedTest, KeepAliveErrorBitTakesTheInstrumentOffline) {
  ASSERT_NO_FATAL_FAILURE(initialize());
  // Raises all sixteen low error bits at once, so the test does not depend on which bit the
  // keep-alive reads.
  bench.instrument().mcu1().setSystemErrors(0xFFFF);
  ASSERT_TRUE(bench.waitForState(State::Offline, 30s));
  EXPECT_NE(facade().error().value_or(L"").find(L"in error state"), std::wstring::npos) << lastError();
}

}  // namespace
}  // namespace Ondara::LibKelvoController
