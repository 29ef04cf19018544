/*
 * Wraps an IKelvoController so that concurrent request handlers reach it one at a time. Each
 * locked method takes the one mutex for the whole inner call, including the building of its
 * result, and passes the parameters on by move. The wrapper keeps only the address of the
 * controller it is given, so that controller must outlive it. error() and measureTilt() call
 * through without the lock.
 */
#include "restserver/SafeKelvoController.h"

#include <utility>

namespace Ondara::LibRestServer {

using namespace LibKelvoController;

// Stores the address only; the wrapped controller's lifetime stays with whoever passed it in.
SafeKelvoController::SafeKelvoController(IKelvoController& inner) : inner(&inner) {}

tl::expected<void, std::wstring> SafeKelvoController::startInitialization() {
  const std::lock_guard<std::mutex> lock(mutex);
  // The lock is released only after the inner call returns, so a slow controller call blocks every
  // other locked call.
  return inner->startInitialization();
}

tl::expected<void, std::wstring> SafeKelvoController::startScan(StartScanParameters parameters) {
  const std::lock_guard<std::mutex> lock(mutex);
  return inner->startScan(std::move(parameters));
}

tl::expected<InstrumentState, std::wstring> SafeKelvoController::getState() {
  const std::lock_guard<std::mutex> lock(mutex);
  return inner->getState();
}

tl::expected<void, std::wstring> SafeKelvoController::setLayout(RackLayout layout) {
  const std::lock_guard<std::mutex> lock(mutex);
  return inner->setLayout(layout);
}

tl::expected<std::wstring, std::wstring> SafeKelvoController::getSerialNumber() {
  const std::lock_guard<std::mutex> lock(mutex);
  return inner->getSerialNumber();
}

tl::expected<void, std::wstring> SafeKelvoController::openTray() {
  const std::lock_guard<std::mutex> lock(mutex);
  return inner->openTray();
}

tl::expected<void, std::wstring> SafeKelvoController::closeTray() {
  const std::lock_guard<std::mutex> lock(mutex);
  return inner->closeTray();
}

tl::expected<std::vector<LedDescription>, std::wstring> SafeKelvoController::getLeds() {
  const std::lock_guard<std::mutex> lock(mutex);
  return inner->getLeds();
}

tl::expected<ScanResult, std::wstring> SafeKelvoController::getImages(std::wstring chamber) {
  const std::lock_guard<std::mutex> lock(mutex);
  return inner->getImages(std::move(chamber));
}

tl::expected<std::array<std::wstring, 4>, std::wstring> SafeKelvoController::getChipIds() {
  const std::lock_guard<std::mutex> lock(mutex);
  return inner->getChipIds();
}

// Takes no lock, so it can run while another thread is inside a locked call.
std::optional<std::wstring> SafeKelvoController::error() { return inner->error(); }

// Also unlocked, like error(), and may overlap any locked call.
tl::expected<InclinometerData, std::wstring> SafeKelvoController::measureTilt() { return inner->measureTilt(); }

}  // namespace Ondara::LibRestServer
