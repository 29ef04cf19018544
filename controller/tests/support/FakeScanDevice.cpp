/*
 * Implements the state machine's scan-device fake. moveTo, measureInclination, measureLeds and
 * abort answer from their scripts. The other operations return fixed values: serial "1234", an
 * empty hot-pixel list, default lifetime totals and a heatsink reading of 40, while acquireImage
 * always fails. Every call is logged by name. The move-end mode and the settings share one mutex,
 * so a test may change them while the code under test calls in.
 */
#include "FakeScanDevice.h"

namespace Ondara::TestSupport {

using namespace LibKelvoController;

FakeScanDevice::~FakeScanDevice() {
  // Releasing the hold first lets a measureInclination call blocked in it return before the
  // threads are joined and the members are destroyed.
  inclinationHold.release();
  emitter.joinAll();
}

void FakeScanDevice::setMoveEnd(MoveEnd end) {
  std::lock_guard<std::mutex> guard(mutex);
  moveEnd = end;
}

void FakeScanDevice::setSettings(const ScanSettings& newSettings) {
  std::lock_guard<std::mutex> guard(mutex);
  settings = newSettings;
}

bool FakeScanDevice::emitMoveFinished() {
  return emitter.postAndWait([this] { moveFinished(); });
}

bool FakeScanDevice::emitError(const std::wstring& text) {
  return emitter.postAndWait([this, text] { errorOccurred(text); });
}

FakeScanDevice::Result FakeScanDevice::initialize(const Mcu1Configuration&, bool) {
  calls.record("initialize");
  return {};
}

FakeScanDevice::Result FakeScanDevice::moveTo(AxisValues<std::int32_t>, bool) {
  calls.record("moveTo");
  Result result = script.moveTo.next();
  MoveEnd end = MoveEnd::never;
  {
    std::lock_guard<std::mutex> guard(mutex);
    // The mode is read once under the lock, so a concurrent setMoveEnd applies to either this
    // whole move or none of it.
    end = moveEnd;
  }
  // A failed move emits nothing in any mode. insideCall raises moveFinished before moveTo returns,
  // so the caller must already be listening for it.
  if (result && end == MoveEnd::insideCall) moveFinished();
  // post returns at once, so moveFinished may arrive before or after the caller handles the
  // result.
  if (result && end == MoveEnd::anotherThread) emitter.post([this] { moveFinished(); });
  return result;
}

FakeScanDevice::Result FakeScanDevice::prepareScan(const AcquisitionSequence&) {
  calls.record("prepareScan");
  return {};
}

FakeScanDevice::Result FakeScanDevice::startScan(ScanPosition, AcquisitionSequence) {
  calls.record("startScan");
  return {};
}

tl::expected<std::wstring, std::wstring> FakeScanDevice::getSerialNumber() {
  calls.record("getSerialNumber");
  return std::wstring(L"1234");
}

tl::expected<ImageProcessing::Image, std::wstring> FakeScanDevice::acquireImage() {
  calls.record("acquireImage");
  return tl::make_unexpected(L"not scripted");
}

tl::expected<std::vector<ImageProcessing::Point>, std::wstring> FakeScanDevice::getHotPixels() {
  calls.record("getHotPixels");
  return std::vector<ImageProcessing::Point>{};
}

ScanSettings FakeScanDevice::getSettings() {
  calls.record("getSettings");
  std::lock_guard<std::mutex> guard(mutex);
  return settings;
}

tl::expected<LifetimeTotals, std::wstring> FakeScanDevice::getLifetimeTotals() {
  calls.record("getLifetimeTotals");
  return LifetimeTotals{};
}

FakeScanDevice::Result FakeScanDevice::updateLifetimeValues() {
  calls.record("updateLifetimeValues");
  return {};
}

tl::expected<InclinometerData, std::wstring> FakeScanDevice::measureInclination() {
  calls.record("measureInclination");
  // The call is logged before the hold, so a test can see it arrive while it is still held.
  inclinationHold.pass();
  return script.measureInclination.next();
}

tl::expected<LedMeasurements, std::wstring> FakeScanDevice::measureLeds() {
  calls.record("measureLeds");
  return script.measureLeds.next();
}

FakeScanDevice::Result FakeScanDevice::abort() {
  calls.record("abort");
  return script.abort.next();
}

tl::expected<float, std::wstring> FakeScanDevice::getHeatsinkTemperature() {
  calls.record("getHeatsinkTemperature");
  return 40.0F;
}

tl::expected<void, HeatfoilCheckError> FakeScanDevice::checkHeatfoilTemperature() {
  calls.record("checkHeatfoilTemperature");
  return {};
}

}  // namespace Ondara::TestSupport
