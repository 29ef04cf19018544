#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "controller/IKelvoController.h"

namespace Ondara::TestSupport {

/// What the fake facade answers: every result, and `onCall`, which runs at the start of each
/// operation with its name (to block on a latch, count overlaps or throw).
struct FakeScript {
  using Void = tl::expected<void, std::wstring>;
  Void initResult{};
  Void scanResult{};
  Void layoutResult{};
  Void openTrayResult{};
  Void closeTrayResult{};
  tl::expected<LibKelvoController::InstrumentState, std::wstring> stateResult{
      LibKelvoController::InstrumentState::Ready};
  tl::expected<std::wstring, std::wstring> serialNumberResult{L"SN-0001"};
  tl::expected<std::vector<LibKelvoController::LedDescription>, std::wstring> ledsResult;
  tl::expected<LibKelvoController::ScanResult, std::wstring> imagesResult{
      tl::unexpected<std::wstring>(L"Unable to find images for chamber ")};
  tl::expected<std::array<std::wstring, 4>, std::wstring> chipIdsResult{std::array<std::wstring, 4>{}};
  std::optional<std::wstring> errorResult;
  tl::expected<LibKelvoController::InclinometerData, std::wstring> tiltResult{LibKelvoController::InclinometerData{}};
  std::function<void(const std::string& operation)> onCall;
};

/// A facade whose every result is scripted and whose every call is recorded. The script is changed
/// under a lock, so tests may change it between requests that server threads answer.
class FakeKelvoController : public LibKelvoController::IKelvoController {
 public:
  void script(const std::function<void(FakeScript&)>& change);

  tl::expected<void, std::wstring> startInitialization() override;
  tl::expected<void, std::wstring> startScan(LibKelvoController::StartScanParameters parameters) override;
  tl::expected<LibKelvoController::InstrumentState, std::wstring> getState() override;
  tl::expected<void, std::wstring> setLayout(LibKelvoController::RackLayout layout) override;
  tl::expected<std::wstring, std::wstring> getSerialNumber() override;
  tl::expected<void, std::wstring> openTray() override;
  tl::expected<void, std::wstring> closeTray() override;
  tl::expected<std::vector<LibKelvoController::LedDescription>, std::wstring> getLeds() override;
  tl::expected<LibKelvoController::ScanResult, std::wstring> getImages(std::wstring chamber) override;
  tl::expected<std::array<std::wstring, 4>, std::wstring> getChipIds() override;
  std::optional<std::wstring> error() override;
  tl::expected<LibKelvoController::InclinometerData, std::wstring> measureTilt() override;

  /// The operations called so far, in order.
  std::vector<std::string> calls() const;
  /// The calls that change the instrument (everything but the queries).
  std::vector<std::string> commands() const;
  std::vector<LibKelvoController::StartScanParameters> scans() const;
  std::vector<LibKelvoController::RackLayout> layouts() const;
  std::vector<std::wstring> imageRequests() const;
  void clearCalls();

 private:
  /// Records the call, runs the hook and returns a copy of the script to answer from.
  FakeScript record(const std::string& operation);

  mutable std::mutex mutex;
  FakeScript current;
  std::vector<std::string> recorded;
  std::vector<LibKelvoController::StartScanParameters> recordedScans;
  std::vector<LibKelvoController::RackLayout> recordedLayouts;
  std::vector<std::wstring> recordedImageRequests;
};

}  // namespace Ondara::TestSupport
