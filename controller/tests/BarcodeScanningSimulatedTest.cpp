// Barcode scanning on the simulated instrument: the real scan device and MCU1 driver move the
// tray, the real MCU2 driver asks the simulated reader, which reads the label standing at the
// MCU1 board's tray position.

#include "LogCapture.h"
#include "SimulatedDriverBench.h"
#include "TempFolder.h"
#include "controller/BarcodeScanning.h"
#include "controller/VolpiControl.h"

#include <hal/McuFunctionCode.h>
#include <libutils/Text.h>
#include <sim/BoardFrame.h>
#include <sim/SimulatedInstrument.h>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Ondara::LibKelvoController {
namespace {

using TestSupport::TempFolder;
namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using Barcodes = IBarcodeScanning::Barcodes;

// Turns a wide message into narrow text, so assertion messages print readably and an empty start
// error compares equal to "".
std::string text(const std::wstring& wide) { return LibUtils::toString(wide); }

// The MCU1 board's tray target, written down here for reading the board's records.
constexpr std::uint32_t targetTray = 0x114012;

/// The reports of a scan, waited for with a deadline.
class Reports {
 public:
  // Both signals feed the same add, so waitFor counts a scan's outcome whether it ends in barcodes
  // or in an error.
  void connect(IBarcodeScanning& scanning) {
    scanning.barcodesRead.connect([this](const Barcodes& barcodes) { add(barcodes, {}); });
    scanning.errorOccurred.connect([this](const std::wstring& error) { add({}, error); });
  }
  bool waitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    // Waits at most 30 seconds for count reports of either kind; false means the deadline passed,
    // and the callers assert against that.
    return changed.wait_for(lock, 30s, [&] { return barcodes.size() + errors.size() >= count; });
  }
  // The tests read these directly once waitFor has returned true.
  std::vector<Barcodes> barcodes;
  std::vector<std::wstring> errors;

 private:
  void add(std::optional<Barcodes> report, std::optional<std::wstring> error) {
    {
      std::lock_guard<std::mutex> guard(mutex);
      if (report) barcodes.push_back(*report);
      if (error) errors.push_back(*error);
    }
    // The notify comes after the lock is released, so a woken waitFor can take the mutex at once.
    changed.notify_all();
  }
  std::mutex mutex;
  std::condition_variable changed;
};

class BarcodeScanningSimulatedTest : public ::testing::Test {
 protected:
  // The bench is built with the reader on or off, and the settings are read back from it. The scan
  // device is initialized with those same settings before the component is made, so the positions
  // the tests use are the ones the scan moves to.
  void start(bool readerInUse) {
    Sim::SimulatedInstrumentSettings instrumentSettings;
    instrumentSettings.model.stage.activateBarcodeReader = readerInUse;
    drivers = std::make_unique<TestSupport::SimulatedDriverBench>(calib.path, instrumentSettings);
    ASSERT_EQ(text(drivers->startError()), "");
    instrument = &drivers->instrument();
    auto read = drivers->readSettings();
    ASSERT_TRUE(read) << text(read.error());
    settings = *read;

    const auto initialized = drivers->scanDevice().initialize(settings.mcu1, true);
    ASSERT_TRUE(initialized) << text(initialized.error());
    scanning = std::make_unique<BarcodeScanning>(drivers->scanDevice(), drivers->mcu2());
    reports.connect(*scanning);
    // Clearing the MCU1 recorder after initialization keeps the initialization's own writes out of
    // trayTargets, so only the scan's moves are seen.
    instrument->mcu1().recorder().clear();
  }

  void TearDown() override {
    // The component goes first because it holds the scan device and MCU2 driver that drivers owns.
    scanning.reset();
    drivers.reset();
  }

  /// The tray targets that the MCU1 board was given since the recorder was cleared.
  std::vector<std::int32_t> trayTargets() {
    std::vector<std::int32_t> trays;
    // Only write requests addressed to the tray target count; writes to other addresses, and bytes
    // that fail to decode, are skipped.
    for (const auto& entry : instrument->mcu1().recorder().requests(functionCodeNumber(McuFunctionCode::write))) {
      const auto frame = Sim::BoardFrame::decode(entry.bytes);
      if (frame && frame->address == targetTray) trays.push_back(static_cast<std::int32_t>(frame->value));
    }
    return trays;
  }

  TestSupport::LogCapture log;
  TempFolder calib;
  Reports reports;
  std::unique_ptr<TestSupport::SimulatedDriverBench> drivers;
  Sim::SimulatedInstrument* instrument = nullptr;
  InstrumentSettings settings;
  std::unique_ptr<BarcodeScanning> scanning;
};

TEST_F(BarcodeScanningSimulatedTest, FourMovesAndReadsGiveOneReportInSlotOrderAndNoLeakIntoTheNextScan) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  const BarcodesPositions& positions = settings.mcu1.scan.barcodesPositions;
  // Nothing stands at the third position (an empty chip slot).
  instrument->setTrayLabels({{positions.chip3, "HOLDER-7"}, {positions.chip2, "CHIP-1"}, {positions.holder, "CHIP-3"}});

  ASSERT_TRUE(scanning->startScanning());
  ASSERT_TRUE(reports.waitFor(1));
  ASSERT_TRUE(reports.errors.empty()) << text(reports.errors[0]);
  // The report follows the visiting order chip3, chip2, chip1, holder, so the label placed at
  // chip3 comes first and the empty chip1 slot gives an empty text.
  EXPECT_EQ(reports.barcodes[0], (Barcodes{L"HOLDER-7", L"CHIP-1", L"", L"CHIP-3"}));
  EXPECT_EQ(trayTargets(),
            (std::vector<std::int32_t>{positions.chip3, positions.chip2, positions.chip1, positions.holder}));

  // With every label removed, the second scan must give four empty texts; any text kept from the
  // first scan would show up in its report.
  instrument->setTrayLabels({});
  ASSERT_TRUE(scanning->startScanning());
  ASSERT_TRUE(reports.waitFor(2));
  ASSERT_TRUE(reports.errors.empty()) << text(reports.errors[0]);
  EXPECT_EQ(reports.barcodes[1], Barcodes{});
}

TEST_F(BarcodeScanningSimulatedTest, WithTheReaderOffOneParkMoveGivesFourEmptyTexts) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  const BarcodesPositions& positions = settings.mcu1.scan.barcodesPositions;
  // A label stands at the park position too, yet with the reader off nothing is read and the scan
  // makes the park move alone.
  instrument->setTrayLabels({{positions.chip3, "HOLDER-7"}, {settings.mcu1.scan.parkPosition.tray, "PARKED"}});

  ASSERT_TRUE(scanning->startScanning());
  ASSERT_TRUE(reports.waitFor(1));
  ASSERT_TRUE(reports.errors.empty()) << text(reports.errors[0]);
  EXPECT_EQ(reports.barcodes[0], Barcodes{});
  EXPECT_EQ(trayTargets(), std::vector<std::int32_t>{settings.mcu1.scan.parkPosition.tray});
}

TEST_F(BarcodeScanningSimulatedTest, DestroyingTheComponentMidScanIsClean) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  ASSERT_TRUE(scanning->startScanning());
  // Destroying the component right after the start must stop the scan without a report; reports is
  // declared before scanning, so it outlives the component.
  scanning.reset();
  EXPECT_TRUE(reports.barcodes.empty());
}

}  // namespace
}  // namespace Ondara::LibKelvoController
