#pragma once

#include <mutex>

#include "controller/IKelvoController.h"

namespace Ondara::LibRestServer {

/// Lets the REST worker threads into the facade one at a time. The error and tilt queries pass
/// without the lock: the tilt query waits for its reading inside the facade, and no other request
/// should wait behind it.
class SafeKelvoController final : public LibKelvoController::IKelvoController {
 public:
  /// Borrows the facade; it must outlive the decorator.
  explicit SafeKelvoController(LibKelvoController::IKelvoController& inner);

  [[nodiscard]] tl::expected<void, std::wstring> startInitialization() override;
  [[nodiscard]] tl::expected<void, std::wstring> startScan(LibKelvoController::StartScanParameters parameters) override;
  [[nodiscard]] tl::expected<LibKelvoController::InstrumentState, std::wstring> getState() override;
  [[nodiscard]] tl::expected<void, std::wstring> setLayout(LibKelvoController::RackLayout layout) override;
  [[nodiscard]] tl::expected<std::wstring, std::wstring> getSerialNumber() override;
  [[nodiscard]] tl::expected<void, std::wstring> openTray() override;
  [[nodiscard]] tl::expected<void, std::wstring> closeTray() override;
  [[nodiscard]] tl::expected<std::vector<LibKelvoController::LedDescription>, std::wstring> getLeds() override;
  [[nodiscard]] tl::expected<LibKelvoController::ScanResult, std::wstring> getImages(std::wstring chamber) override;
  [[nodiscard]] tl::expected<std::array<std::wstring, 4>, std::wstring> getChipIds() override;
  std::optional<std::wstring> error() override;
  [[nodiscard]] tl::expected<LibKelvoController::InclinometerData, std::wstring> measureTilt() override;

 private:
  LibKelvoController::IKelvoController* inner;
  std::mutex mutex;
};

}  // namespace Ondara::LibRestServer
