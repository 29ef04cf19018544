/*
 * Implements the fake controller: each operation records its name in calls, keeps any argument a
 * test may inspect, and returns either the next result from its script or a fixed answer.
 * Operations without a script return the notScripted error, except openTray and closeTray, which
 * succeed. error() only reports lastError and is not recorded.
 */
#include "FakeKelvoController.h"

namespace Ondara::TestSupport {

using namespace LibKelvoController;

namespace {
// Shared error text returned by every operation that has no script.
const std::wstring notScripted = L"not scripted in the fake";
}

FakeKelvoController::Result FakeKelvoController::startInitialization() {
  calls.record("startInitialization");
  return script.startInitialization.next();
}

FakeKelvoController::Result FakeKelvoController::startScan(StartScanParameters parameters) {
  calls.record("startScan");
  // Each scan's parameters are kept in call order for later checks.
  scans.push_back(std::move(parameters));
  return script.startScan.next();
}

tl::expected<InstrumentState, std::wstring> FakeKelvoController::getState() {
  calls.record("getState");
  return script.getState.next();
}

FakeKelvoController::Result FakeKelvoController::setLayout(RackLayout layout) {
  calls.record("setLayout");
  // Layouts are kept in call order.
  layouts.push_back(layout);
  return script.setLayout.next();
}

tl::expected<std::wstring, std::wstring> FakeKelvoController::getSerialNumber() {
  calls.record("getSerialNumber");
  return tl::make_unexpected(notScripted);
}

FakeKelvoController::Result FakeKelvoController::openTray() {
  calls.record("openTray");
  return {};
}

FakeKelvoController::Result FakeKelvoController::closeTray() {
  calls.record("closeTray");
  return {};
}

tl::expected<std::vector<LedDescription>, std::wstring> FakeKelvoController::getLeds() {
  calls.record("getLeds");
  return tl::make_unexpected(notScripted);
}

tl::expected<ScanResult, std::wstring> FakeKelvoController::getImages(std::wstring chamber) {
  calls.record("getImages");
  imageRequests.push_back(std::move(chamber));
  // getImages uses queued results only: when nothing is queued it returns the notScripted error
  // instead of a default.
  auto result = script.getImages.nextQueued();
  if (result) return std::move(*result);
  return tl::make_unexpected(notScripted);
}

tl::expected<std::array<std::wstring, 4>, std::wstring> FakeKelvoController::getChipIds() {
  calls.record("getChipIds");
  return tl::make_unexpected(notScripted);
}

std::optional<std::wstring> FakeKelvoController::error() { return lastError; }

tl::expected<InclinometerData, std::wstring> FakeKelvoController::measureTilt() {
  calls.record("measureTilt");
  return tl::make_unexpected(notScripted);
}

}  // namespace Ondara::TestSupport
