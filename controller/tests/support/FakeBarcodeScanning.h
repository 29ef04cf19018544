#pragma once

#include "AsyncEmitter.h"
#include "CallLog.h"
#include "ResultScript.h"

#include "controller/IBarcodeScanning.h"

#include <mutex>
#include <optional>

namespace Ondara::TestSupport {

/// Barcode scanning for the state machine's tests: startScanning gives its scripted result and, when
/// the test set a report, reports it on a thread of the fake as the real scan's last read would.
class FakeBarcodeScanning : public LibKelvoController::IBarcodeScanning {
 public:
  using Result = tl::expected<void, std::wstring>;

  ResultScript<Result> startScript;
  CallLog calls;

  ~FakeBarcodeScanning() override;

  /// What every accepted scan reports by itself from now on; nothing: the test reports itself.
  void setReport(std::optional<Barcodes> report);
  bool emitBarcodes(const Barcodes& barcodes);
  bool emitError(const std::wstring& text);

  Result startScanning() override;

 private:
  std::mutex mutex;
  std::optional<Barcodes> report;
  AsyncEmitter emitter;
};

}  // namespace Ondara::TestSupport
