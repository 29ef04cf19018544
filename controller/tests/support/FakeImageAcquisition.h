#pragma once

#include "AsyncEmitter.h"
#include "CallLog.h"
#include "Hold.h"
#include "ResultScript.h"

#include "controller/IImageAcquisition.h"

#include <mutex>
#include <optional>
#include <vector>

namespace Ondara::TestSupport {

/// A scan workflow for the state machine's tests: scripted results, recorded calls and requests,
/// and emit operations that raise its signals on a thread of the fake (as the scan device's worker
/// threads do) and return once the slots have run. The heat-foil wait can be held; abort() ends a
/// held wait, as the real workflow's abort ends its waits.
class FakeImageAcquisition : public LibKelvoController::IImageAcquisition {
 public:
  using Result = tl::expected<void, std::wstring>;

  struct Scripts {
    ResultScript<Result> setLayout;
    ResultScript<Result> abort;
    ResultScript<Result> waitForHeatfoilTemperature;
    ResultScript<Result> startScan;
  };
  Scripts script;
  CallLog calls;
  Hold heatfoilHold;

  ~FakeImageAcquisition() override;

  bool emitScanFinished(LibKelvoController::ScanResult result);
  bool emitError(const std::wstring& text);
  std::vector<LibKelvoController::StartScanParameters> startedScans() const;
  std::optional<LibKelvoController::TileMotionCorrectionSettings> tileMotionCorrection() const;

  Result configureStitcher(const LibKelvoController::StitchingSettings& settings) override;
  Result configureFlatFieldCorrection(const LibKelvoController::LedCalibrationImages& images) override;
  Result setLayout(const LibKelvoController::RackLayout& layout) override;
  Result setHotPixels(const std::vector<ImageProcessing::Point>& hotPixels) override;
  void setTileMotionCorrection(const std::optional<LibKelvoController::TileMotionCorrectionSettings>& settings) override;
  Result abort() override;
  Result waitForHeatfoilTemperature() override;
  Result startScan(LibKelvoController::StartScanParameters parameters) override;

 private:
  mutable std::mutex mutex;
  std::vector<LibKelvoController::StartScanParameters> scans;
  std::optional<LibKelvoController::TileMotionCorrectionSettings> motionCorrection;
  AsyncEmitter emitter;
};

}  // namespace Ondara::TestSupport
