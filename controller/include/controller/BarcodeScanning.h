#pragma once

#include "controller/BarcodeScanningSettings.h"
#include "controller/IBarcodeScanning.h"
#include "controller/IClock.h"
#include "controller/IVolpiControl.h"
#include "controller/SteadyClock.h"

#include <config/AxisValues.h>
#include <hal/IMcu2Control.h>
#include <libutils/OwnedThreads.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Ondara::LibKelvoController {

class MoveWatch;

/// Reads the barcodes by moving the tray in front of the MCU2 barcode reader: four positions in
/// turn, one read at each, then one report. With the reader switched off in the calibration the
/// tray only goes to the park position and the report holds four empty texts.
///
/// A scan's steps run on a thread the component owns: the scan device's move end only wakes it,
/// so no board thread is held during a read. The destructor stops a scan under way (nothing is
/// reported then) and joins its thread. Only one scan runs at a time.
class BarcodeScanning : public IBarcodeScanning {
 public:
  /// Keeps both references; calls nothing and connects nothing. Waits on the steady clock.
  BarcodeScanning(IVolpiControl& scanDevice, IMcu2Control& mcu2, BarcodeScanningSettings settings = {});
  /// With the clock through which a scan waits for the end of each move.
  BarcodeScanning(IVolpiControl& scanDevice, IMcu2Control& mcu2, IClock& clock, BarcodeScanningSettings settings = {});
  ~BarcodeScanning() override;

  [[nodiscard]] tl::expected<void, std::wstring> startScanning() override;

 private:
  /// Requests the move to the position at index, watching for its end from before the request.
  [[nodiscard]] tl::expected<void, std::wstring> scanAtCurrentPosition();
  /// Reads the barcode in front of the reader into the slot at index and moves on to the next.
  void readBarcodeAtCurrentPosition();
  /// The scan after its first move request, on the component's own thread.
  void runScan(const LibUtils::StopToken& token);
  void reportBarcodes();
  void reportError(const std::wstring& text);
  [[nodiscard]] tl::expected<void, std::wstring> startWorker();

  IVolpiControl& scanDevice;
  IMcu2Control& mcu2;
  SteadyClock steadyClock;
  IClock& clock;
  const BarcodeScanningSettings settings;

  // Written by startScanning before the scan's thread starts, then only by that thread.
  /// The tray targets in the order of visit; the park position alone with the reader off.
  std::vector<AxisValues<std::int32_t>> positions;
  bool readerInUse = false;
  std::size_t index = 0;
  Barcodes barcodes;

  /// Set from the start of a scan until just before it reports.
  std::atomic<bool> scanning{false};
  std::unique_ptr<MoveWatch> watch;
  /// The threads of the current scan and of earlier ones that may still be emitting their report.
  LibUtils::OwnedThreads workers;
};

}  // namespace Ondara::LibKelvoController
