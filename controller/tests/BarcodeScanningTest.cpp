/*
 * Checks the barcode scanning component against a fake scan device and a fake MCU2 board. A scan
 * moves the tray to four positions taken from the scan settings and reads a barcode after each
 * move ends. It then reports the four texts once through barcodesRead, or a failure through
 * errorOccurred. Reports gathers both signals under a mutex and lets a test wait with a deadline.
 * The fixture declares Reports and the virtual clock ahead of the component, so they outlive its
 * threads. The cases cover move-end timing, empty slots, the reader off, refused and failing
 * moves, a timeout, back-to-back scans, a restart from a report slot and destruction mid-scan.
 */
#include "controller/BarcodeScanning.h"

#include "ExpectedText.h"
#include "FakeMcu2Control.h"
#include "FakeVolpiControl.h"
#include "LogCapture.h"
#include "VirtualClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

namespace Ondara::TestSupport {
namespace {

using namespace LibKelvoController;
using namespace std::chrono_literals;
using Barcodes = IBarcodeScanning::Barcodes;
using Timing = ActionEnding::Timing;
namespace Log = LibUtils::Log;

// The board's error text for an empty slot; the component turns it into a warning and leaves that
// slot empty.
const std::wstring noBarcode = L"No barcode detected by barcode scanner";

/// Everything a scan reported, in order. Made before the component, so the component's threads
/// are joined before the reports go.
class Reports {
 public:
  void connect(IBarcodeScanning& scanning) {
    // Each slot changes the lists only through add, so reports that arrive off the test's thread
    // are recorded under the lock.
    scanning.barcodesRead.connect(
        [this](const Barcodes& barcodes) { add([&] { this->barcodes.push_back(barcodes); }); });
    scanning.errorOccurred.connect([this](const std::wstring& text) { add([&] { errors.push_back(text); }); });
  }

  /// Waits (bounded) until count reports of either kind have come.
  bool waitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return barcodes.size() + errors.size() >= count; });
  }
  // Returns a copy taken under the lock, so the test compares a consistent snapshot while the
  // component may still be reporting.
  std::vector<Barcodes> barcodeReports() {
    std::lock_guard<std::mutex> guard(mutex);
    return barcodes;
  }
  std::vector<std::wstring> errorReports() {
    std::lock_guard<std::mutex> guard(mutex);
    return errors;
  }

 private:
  template <typename Change>
  void add(Change change) {
    {
      std::lock_guard<std::mutex> guard(mutex);
      change();
    }
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Barcodes> barcodes;
  std::vector<std::wstring> errors;
};

// The park position is optics 11, tray 12, focus 13 and led 14; the tests check that every move
// keeps the park position's optics, focus and led.
ScanSettings settingsWithReader(bool readerInUse) {
  ScanSettings settings;
  settings.parkPosition = AxisValues<std::int32_t>{11, 12, 13, 14};
  settings.activateBarcodeReader = readerInUse;
  // Distinct from the defaults, so the test sees that they come from the settings.
  settings.barcodesPositions = BarcodesPositions{201000, 156000, 111000, 80000};
  return settings;
}

struct BarcodeScanningTest : testing::Test {
  FakeVolpiControl scanDevice;
  FakeMcu2Control mcu2;
  LogCapture log;

  // Every test starts with the reader on; a test that needs it off overwrites the settings before
  // it makes the component.
  void SetUp() override { scanDevice.setSettings(settingsWithReader(true)); }

  Reports reports;
  /// For a test that moves the time of the waits for a move's end itself.
  VirtualClock clock{VirtualClock::Mode::manual};
  std::unique_ptr<BarcodeScanning> scanning;

  // Tests that need the virtual clock construct the component themselves instead.
  void makeScanning(BarcodeScanningSettings settings = {}) {
    scanning = std::make_unique<BarcodeScanning>(scanDevice, mcu2, settings);
    reports.connect(*scanning);
  }
  /// The tray value of every move requested so far.
  std::vector<std::int32_t> trayTargets() const {
    std::vector<std::int32_t> trays;
    // Reads the fake device's recorded move calls, so refused moves count here as well as accepted
    // ones.
    for (const auto& move : scanDevice.moveCalls()) trays.push_back(move.position.tray);
    return trays;
  }
};

TEST_F(BarcodeScanningTest, VisitsTheFourPositionsByIndexAndReportsInSlotOrderHoweverTheMoveEnds) {
  // callerThread and beforeReturn end the move before moveTo returns: the end must still be seen.
  for (const Timing timing : {Timing::anotherThread, Timing::beforeReturn, Timing::callerThread}) {
    SCOPED_TRACE(static_cast<int>(timing));
    // Each timing gets its own device, board, log and reports, so nothing carries over from one
    // round to the next.
    FakeVolpiControl device;
    FakeMcu2Control board;
    device.setSettings(settingsWithReader(true));
    // setFallback makes every move of the round end the same way.
    device.script.moveEnding.setFallback(ActionEnding::succeeds(timing));
    // One scripted reply per read, used in order, so the report's order shows which read filled
    // which slot.
    for (const wchar_t* text : {L"HOLDER-1", L"CHIP-A", L"CHIP-B", L"CHIP-C"}) {
      board.script.readBarcode.push(std::wstring(text));
    }
    LogCapture lines;
    Reports reports;
    BarcodeScanning scanning(device, board);
    reports.connect(scanning);

    ASSERT_TRUE(scanning.startScanning().has_value());
    ASSERT_TRUE(reports.waitFor(1));

    EXPECT_EQ(reports.barcodeReports(), (std::vector<Barcodes>{{L"HOLDER-1", L"CHIP-A", L"CHIP-B", L"CHIP-C"}}));
    EXPECT_TRUE(reports.errorReports().empty());
    const auto moves = device.moveCalls();
    ASSERT_EQ(moves.size(), 4u);
    // Move i goes to the ith configured position, while optics, focus and led stay at the park
    // values 11, 13 and 14.
    const std::int32_t trays[] = {201000, 156000, 111000, 80000};
    for (std::size_t i = 0; i < moves.size(); ++i) {
      EXPECT_EQ(moves[i].position.optics, 11);
      EXPECT_EQ(moves[i].position.tray, trays[i]);
      EXPECT_EQ(moves[i].position.focus, 13);
      EXPECT_EQ(moves[i].position.led, 14);
      EXPECT_FALSE(moves[i].variant);
    }
    EXPECT_EQ(board.calls.names(),
              (std::vector<std::string>{"readBarcode", "readBarcode", "readBarcode", "readBarcode"}));
    EXPECT_EQ(lines.messagesStartingWith(L"Barcode detected: "),
              (std::vector<std::wstring>{L"Barcode detected: HOLDER-1", L"Barcode detected: CHIP-A",
                                         L"Barcode detected: CHIP-B", L"Barcode detected: CHIP-C"}));
    ASSERT_TRUE(device.waitIdle());
  }
}

TEST_F(BarcodeScanningTest, AnEmptySlotGivesAnEmptyTextAndAWarningAndTheScanGoesOn) {
  mcu2.script.readBarcode.push(std::wstring(L"HOLDER"));
  mcu2.script.readBarcode.push(std::wstring(L"CHIP1"));
  // The third read fails, as an empty slot would; that slot becomes an empty text and the fourth
  // read still happens.
  mcu2.script.readBarcode.push(tl::make_unexpected(noBarcode));
  mcu2.script.readBarcode.push(std::wstring(L"CHIP3"));
  makeScanning();

  ASSERT_TRUE(scanning->startScanning().has_value());
  ASSERT_TRUE(reports.waitFor(1));

  EXPECT_EQ(reports.barcodeReports(), (std::vector<Barcodes>{{L"HOLDER", L"CHIP1", L"", L"CHIP3"}}));
  EXPECT_EQ(trayTargets().size(), 4u);
  EXPECT_EQ(mcu2.calls.count("readBarcode"), 4u);
  const LoggedLine warning{Log::warn, Log::general, L"No barcode detected at this position: " + noBarcode};
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), warning), lines.end());
}

TEST_F(BarcodeScanningTest, WithTheReaderOffTheTrayParksAndFourEmptyTextsFollowTheMove) {
  scanDevice.setSettings(settingsWithReader(false));
  // The park move never ends by itself, so the test can check that nothing is reported before it
  // emits the move's end.
  scanDevice.script.moveEnding.push(ActionEnding::never());
  makeScanning();

  ASSERT_TRUE(scanning->startScanning().has_value());
  EXPECT_TRUE(reports.barcodeReports().empty()) << "reported before the park move ended";
  ASSERT_TRUE(scanDevice.emitMoveFinished());
  ASSERT_TRUE(reports.waitFor(1));

  EXPECT_EQ(reports.barcodeReports(), (std::vector<Barcodes>{Barcodes{}}));
  const auto moves = scanDevice.moveCalls();
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].position.optics, 11);
  // Tray 12 is the park position's tray, not one of the barcode positions.
  EXPECT_EQ(moves[0].position.tray, 12);
  EXPECT_EQ(moves[0].position.focus, 13);
  EXPECT_EQ(moves[0].position.led, 14);
  EXPECT_EQ(mcu2.calls.count("readBarcode"), 0u);
}

TEST_F(BarcodeScanningTest, RefusedMoveLeavesNothingAttachedThatALaterMoveCouldStart) {
  for (const bool readerInUse : {true, false}) {
    SCOPED_TRACE(readerInUse);
    FakeVolpiControl device;
    FakeMcu2Control board;
    device.setSettings(settingsWithReader(readerInUse));
    // The first moveTo is refused at once, so startScanning returns the refusal itself instead of
    // signalling it.
    device.script.moveTo.push(tl::make_unexpected(std::wstring(L"focus 2100 is beyond maximum authorized focus 2000")));
    Reports reports;
    BarcodeScanning scanning(device, board);
    reports.connect(scanning);

    EXPECT_EQ(errorOf(scanning.startScanning()), L"focus 2100 is beyond maximum authorized focus 2000");
    // No slot stays on the device's signals; one left behind would let the later emitMoveFinished
    // drive reads or moves.
    EXPECT_EQ(device.moveFinished.num_slots(), 0u);
    EXPECT_EQ(device.errorOccurred.num_slots(), 0u);

    // Someone else's move ends later: it must not start reads, moves or a report.
    ASSERT_TRUE(device.emitMoveFinished());
    EXPECT_EQ(board.calls.count("readBarcode"), 0u);
    EXPECT_EQ(device.moveCalls().size(), 1u);
    EXPECT_TRUE(reports.barcodeReports().empty());
    EXPECT_TRUE(reports.errorReports().empty());
  }
}

TEST_F(BarcodeScanningTest, MoveFailingAfterItStartedIsReportedAndLeavesNothingAttached) {
  // The second move fails on the board after it started: the scan device reports it through its
  // error signal only.
  scanDevice.script.moveEnding.push(ActionEnding::succeeds());
  // The second move is accepted but then fails on the board, and that failure reaches the
  // component only through the device's error signal.
  scanDevice.script.moveEnding.push(ActionEnding::fails(L"Move to failed: stall. Aborted by Mcu1Control."));
  mcu2.script.readBarcode.push(std::wstring(L"HOLDER"));
  makeScanning();

  ASSERT_TRUE(scanning->startScanning().has_value());
  ASSERT_TRUE(reports.waitFor(1));
  EXPECT_EQ(reports.errorReports(), std::vector<std::wstring>{L"Move to failed: stall. Aborted by Mcu1Control."});
  EXPECT_TRUE(reports.barcodeReports().empty());
  // Both connections are gone after the failure, so the stray end and error emitted next reach no
  // slot: one read, two targets and one error remain.
  EXPECT_EQ(scanDevice.moveFinished.num_slots(), 0u);
  EXPECT_EQ(scanDevice.errorOccurred.num_slots(), 0u);

  ASSERT_TRUE(scanDevice.emitMoveFinished());
  ASSERT_TRUE(scanDevice.emitError(L"keep-alive lost"));
  EXPECT_EQ(mcu2.calls.count("readBarcode"), 1u);
  EXPECT_EQ(trayTargets(), (std::vector<std::int32_t>{201000, 156000}));
  EXPECT_EQ(reports.errorReports().size(), 1u);
  EXPECT_TRUE(reports.barcodeReports().empty());
}

TEST_F(BarcodeScanningTest, RefusedLaterMoveEndsTheScanThroughErrorOccurred) {
  // The first two moves are accepted and the third is refused; because startScanning has already
  // returned, the refusal arrives through errorOccurred.
  scanDevice.script.moveTo.push(tl::expected<void, std::wstring>{}, 2);
  scanDevice.script.moveTo.push(tl::make_unexpected(std::wstring(L"refused")));
  makeScanning();

  ASSERT_TRUE(scanning->startScanning().has_value());
  ASSERT_TRUE(reports.waitFor(1));

  EXPECT_EQ(reports.errorReports(), std::vector<std::wstring>{L"refused"});
  EXPECT_EQ(scanDevice.moveFinished.num_slots(), 0u);
  // One read after each accepted move, and none for the refused one.
  EXPECT_EQ(mcu2.calls.count("readBarcode"), 2u);
  ASSERT_TRUE(scanDevice.emitMoveFinished());
  EXPECT_EQ(mcu2.calls.count("readBarcode"), 2u);
  EXPECT_TRUE(reports.barcodeReports().empty());
}

TEST_F(BarcodeScanningTest, MoveThatNeverEndsIsGivenUpAfterTheTimeout) {
  scanDevice.script.moveEnding.push(ActionEnding::succeeds());
  scanDevice.script.moveEnding.push(ActionEnding::never());
  // The time-out passes only once the second move's wait is under way, however late the first
  // move's end comes.
  scanning = std::make_unique<BarcodeScanning>(scanDevice, mcu2, clock, BarcodeScanningSettings{50ms});
  reports.connect(*scanning);

  ASSERT_TRUE(scanning->startScanning().has_value());
  ASSERT_TRUE(scanDevice.calls.waitFor("moveTo", 2));
  ASSERT_TRUE(clock.waitForWaiters(1));
  // Advancing to the next deadline expires the second move's wait and ends the scan with the
  // timeout error.
  ASSERT_TRUE(clock.advanceToNextDeadline());
  ASSERT_TRUE(reports.waitFor(1));

  EXPECT_EQ(reports.errorReports(), std::vector<std::wstring>{L"The tray did not reach its barcode position in time"});
  // The lost move's late end changes nothing.
  ASSERT_TRUE(scanDevice.emitMoveFinished());
  // The single read came after the first move; the late end starts neither a read nor a third
  // move.
  EXPECT_EQ(mcu2.calls.count("readBarcode"), 1u);
  EXPECT_EQ(trayTargets().size(), 2u);
}

TEST_F(BarcodeScanningTest, TwoScansInARowNeverLeakABarcode) {
  makeScanning();
  ASSERT_TRUE(scanning->startScanning().has_value());
  ASSERT_TRUE(reports.waitFor(1));
  // No reads were scripted, so the fake board answers BARCODE for all four slots.
  EXPECT_EQ(reports.barcodeReports()[0], (Barcodes{L"BARCODE", L"BARCODE", L"BARCODE", L"BARCODE"}));

  // All four reads of the second scan fail; a text kept from the first scan would show up in the
  // second report.
  mcu2.script.readBarcode.push(tl::make_unexpected(noBarcode), 4);
  ASSERT_TRUE(scanning->startScanning().has_value());
  ASSERT_TRUE(reports.waitFor(2));

  EXPECT_EQ(reports.barcodeReports()[1], Barcodes{});
  // Both scans visit the same four positions in the same order.
  EXPECT_EQ(trayTargets(), (std::vector<std::int32_t>{201000, 156000, 111000, 80000, 201000, 156000, 111000, 80000}));
}

TEST_F(BarcodeScanningTest, ASecondScanWhileOneRunsIsRefusedAndASlotOfTheReportMayStartTheNext) {
  scanDevice.script.moveEnding.push(ActionEnding::never());
  makeScanning();
  std::promise<tl::expected<void, std::wstring>> restart;
  bool restartedOnce = false;
  // Ahead of the recording slot: once the test has seen the second report, this slot is done
  // with the test's locals.
  scanning->barcodesRead.connect(boost::signals2::at_front, [&](const Barcodes&) {
    // std::exchange lets only the first report restart, so the second scan's report does not start
    // a third.
    if (!std::exchange(restartedOnce, true)) restart.set_value(scanning->startScanning());
  });

  ASSERT_TRUE(scanning->startScanning().has_value());
  // While the first move never ends, a second start is refused and no second move is requested.
  EXPECT_EQ(errorOf(scanning->startScanning()), L"A barcode scan is already running");
  EXPECT_EQ(scanDevice.moveCalls().size(), 1u);

  ASSERT_TRUE(scanDevice.emitMoveFinished());
  auto restarted = restart.get_future();
  ASSERT_EQ(restarted.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(restarted.get().has_value());
  ASSERT_TRUE(reports.waitFor(2));
  // Eight moves, four from each scan, show that the restart made from inside the report ran a full
  // scan.
  EXPECT_EQ(scanDevice.moveCalls().size(), 8u);
}

TEST_F(BarcodeScanningTest, DestroyingTheComponentMidScanStopsItQuietly) {
  scanDevice.script.moveEnding.push(ActionEnding::succeeds());
  scanDevice.script.moveEnding.push(ActionEnding::never());
  makeScanning();
  ASSERT_TRUE(scanning->startScanning().has_value());
  // Waiting for the second moveTo leaves the component mid-scan, waiting on a move that never
  // ends.
  ASSERT_TRUE(scanDevice.calls.waitFor("moveTo", 2));

  scanning.reset();

  // The move's end after the component has gone reaches nothing of it.
  ASSERT_TRUE(scanDevice.emitMoveFinished());
  EXPECT_EQ(mcu2.calls.count("readBarcode"), 1u);
  EXPECT_EQ(scanDevice.moveCalls().size(), 2u);
}

}  // namespace
}  // namespace Ondara::TestSupport
