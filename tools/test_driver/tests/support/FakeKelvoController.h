/*
 * Declares the fake controller and its per-operation scripts; tests fill script before use and
 * read calls, layouts, scans and imageRequests afterwards.
 */
#pragma once

#include <controller/IKelvoController.h>

#include <optional>
#include <string>
#include <vector>

#include "CallLog.h"
#include "ResultScript.h"

namespace Ondara::TestSupport {

/// A controller facade for the test scenario: every operation returns its scripted result (success,
/// or Ready for getState, when nothing is scripted) and is recorded.
class FakeKelvoController : public LibKelvoController::IKelvoController {
 public:
  using Result = tl::expected<void, std::wstring>;
  // One script per operation whose result a test can choose; the other operations have fixed
  // answers in the implementation.
  struct Scripts {
    ResultScript<Result> startInitialization;
    ResultScript<Result> startScan;
    // Constructed with Ready, which the class comment gives as the answer when nothing else is
    // scripted.
    ResultScript<tl::expected<LibKelvoController::InstrumentState, std::wstring>> getState{
        LibKelvoController::InstrumentState::Ready};
    ResultScript<Result> setLayout;
    ResultScript<tl::expected<LibKelvoController::ScanResult, std::wstring>> getImages;
  };
  Scripts script;
  // Names of the called operations, in call order; error() is not recorded.
  CallLog calls;
  // Returned unchanged by error(); nothing in the fake sets it, so tests assign it directly.
  std::optional<std::wstring> lastError;
  std::vector<LibKelvoController::RackLayout> layouts;
  std::vector<LibKelvoController::StartScanParameters> scans;
  // Chamber argument of each getImages call, in call order.
  std::vector<std::wstring> imageRequests;

  Result startInitialization() override;
  Result startScan(LibKelvoController::StartScanParameters parameters) override;
  tl::expected<LibKelvoController::InstrumentState, std::wstring> getState() override;
  Result setLayout(LibKelvoController::RackLayout layout) override;
  tl::expected<std::wstring, std::wstring> getSerialNumber() override;
  Result openTray() override;
  Result closeTray() override;
  tl::expected<std::vector<LibKelvoController::LedDescription>, std::wstring> getLeds() override;
  tl::expected<LibKelvoController::ScanResult, std::wstring> getImages(std::wstring chamber) override;
  tl::expected<std::array<std::wstring, 4>, std::wstring> getChipIds() override;
  std::optional<std::wstring> error() override;
  tl::expected<LibKelvoController::InclinometerData, std::wstring> measureTilt() override;
};

}  // namespace Ondara::TestSupport
