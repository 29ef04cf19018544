#include "controller/BarcodeScanning.h"

#include "MoveWatch.h"

#include <libutils/Log.h>
#include <libutils/Text.h>

#include <system_error>
#include <utility>

namespace Ondara::LibKelvoController {

namespace {

using LibUtils::Log::log;
namespace Log = LibUtils::Log;

/// The four barcode positions: the park position with the tray value of each entry of the
/// settings record.
///
/// The record's member names run opposite to the report's slots, but its order and defaults are
/// the visiting order (its first entry, 202000 by default, is visited first). Barcode scanning
/// therefore works by index: entry i is visited i-th and its text fills slot i of the report,
/// which clients read as holder, chip 1, chip 2, chip 3.
std::vector<AxisValues<std::int32_t>> barcodePositions(const ScanSettings& scan) {
  const BarcodesPositions& record = scan.barcodesPositions;
  std::vector<AxisValues<std::int32_t>> positions;
  for (const std::int32_t tray : {record.chip3, record.chip2, record.chip1, record.holder}) {
    AxisValues<std::int32_t> position = scan.parkPosition;
    position.tray = tray;
    positions.push_back(position);
  }
  return positions;
}

}  // namespace

BarcodeScanning::BarcodeScanning(IVolpiControl& scanDevice, IMcu2Control& mcu2, BarcodeScanningSettings settings)
    : BarcodeScanning(scanDevice, mcu2, steadyClock, settings) {}

BarcodeScanning::BarcodeScanning(IVolpiControl& scanDevice, IMcu2Control& mcu2, IClock& clock,
                                 BarcodeScanningSettings settings)
    : scanDevice(scanDevice),
      mcu2(mcu2),
      clock(clock),
      settings(settings),
      watch(std::make_unique<MoveWatch>(scanDevice, clock)) {}

BarcodeScanning::~BarcodeScanning() {
  // Joined before the watch goes: a scan under way still uses it. A thread that destroys the
  // component from a slot of its report is not joined by itself; it touches nothing afterwards.
  workers.stopAll();
  watch->detach();
}

tl::expected<void, std::wstring> BarcodeScanning::startScanning() {
  if (scanning.exchange(true)) return tl::make_unexpected(std::wstring(L"A barcode scan is already running"));

  barcodes = Barcodes{};
  index = 0;
  const ScanSettings scan = scanDevice.getSettings();
  readerInUse = scan.activateBarcodeReader;
  positions = readerInUse ? barcodePositions(scan) : std::vector<AxisValues<std::int32_t>>{scan.parkPosition};

  auto requested = scanAtCurrentPosition();
  if (requested) requested = startWorker();
  if (!requested) scanning = false;
  return requested;
}

tl::expected<void, std::wstring> BarcodeScanning::scanAtCurrentPosition() {
  watch->attach();
  auto requested = scanDevice.moveTo(positions[index], false);
  // A refused move never ends; left attached, the watch would take the end of a later move that
  // someone else requested for this one.
  if (!requested) watch->detach();
  return requested;
}

void BarcodeScanning::readBarcodeAtCurrentPosition() {
  const auto barcode = mcu2.readBarcode();
  if (barcode) {
    log(L"Barcode detected: " + *barcode, Log::info, Log::general);
    barcodes[index] = *barcode;
  } else {
    log(L"No barcode detected at this position: " + barcode.error(), Log::warn, Log::general);
  }
  ++index;
}

void BarcodeScanning::runScan(const LibUtils::StopToken& token) {
  for (;;) {
    const MoveWatch::End end = watch->waitForEnd(clock.deadlineAfter(settings.moveEndTimeout), token);
    if (token.stopRequested()) return;
    switch (end.outcome) {
      case MoveWatch::Outcome::finished: break;
      case MoveWatch::Outcome::failed: reportError(end.error); return;
      case MoveWatch::Outcome::pending:
      case MoveWatch::Outcome::detached:
        watch->detach();
        reportError(L"The tray did not reach its barcode position in time");
        return;
    }
    if (!readerInUse) {
      reportBarcodes();
      return;
    }
    readBarcodeAtCurrentPosition();
    if (index == positions.size()) {
      reportBarcodes();
      return;
    }
    if (token.stopRequested()) return;
    const auto requested = scanAtCurrentPosition();
    if (!requested) {
      reportError(requested.error());
      return;
    }
  }
}

void BarcodeScanning::reportBarcodes() {
  Barcodes report = barcodes;
  // Cleared first, so that a slot may start the next scan.
  scanning = false;
  barcodesRead(std::move(report));
}

void BarcodeScanning::reportError(const std::wstring& text) {
  scanning = false;
  errorOccurred(text);
}

tl::expected<void, std::wstring> BarcodeScanning::startWorker() {
  // The group joins the threads of earlier scans that have ended. A thread touches nothing of the
  // component after its report: a slot of the report may have destroyed it.
  try {
    if (workers.start([this](const LibUtils::StopToken& token) { runScan(token); })) return {};
  } catch (const std::system_error& error) {
    // The move is under way but nothing would read or report: say so to the caller instead.
    watch->detach();
    return tl::make_unexpected(L"Failed to start the barcode scan: " + LibUtils::exceptionText(error));
  }
  // Only a component on its way out refuses threads.
  watch->detach();
  return tl::make_unexpected(std::wstring(L"Failed to start the barcode scan: the component is going"));
}

}  // namespace Ondara::LibKelvoController
