/*
 * startScanning logs the call and takes the next scripted result. When that result succeeds and a
 * report is set, it posts the report on an emitter thread. The emit methods raise a signal on an
 * emitter thread and wait for its slots. The destructor joins all emitter threads first.
 */
#include "FakeBarcodeScanning.h"

namespace Ondara::TestSupport {

FakeBarcodeScanning::~FakeBarcodeScanning() { emitter.joinAll(); }

void FakeBarcodeScanning::setReport(std::optional<Barcodes> newReport) {
  std::lock_guard<std::mutex> guard(mutex);
  report = std::move(newReport);
}

bool FakeBarcodeScanning::emitBarcodes(const Barcodes& barcodes) {
  return emitter.postAndWait([this, barcodes] { barcodesRead(barcodes); });
}

bool FakeBarcodeScanning::emitError(const std::wstring& text) {
  return emitter.postAndWait([this, text] { errorOccurred(text); });
}

FakeBarcodeScanning::Result FakeBarcodeScanning::startScanning() {
  calls.record("startScanning");
  Result result = startScript.next();
  std::optional<Barcodes> toReport;
  {
    std::lock_guard<std::mutex> guard(mutex);
    // Copied under the lock so that setReport can run concurrently.
    toReport = report;
  }
  if (result && toReport) emitter.post([this, barcodes = *toReport] { barcodesRead(barcodes); });
  return result;
}

}  // namespace Ondara::TestSupport
