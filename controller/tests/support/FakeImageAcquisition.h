#pragma once

#include "AsyncEmitter.h"
#include "CallLog.h"
#include "Hold.h"
#include "ResultScript.h"

#include "controller/IImageAcquisition.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Ondara::TestSupport {

/// A scan workflow for tests of its users: every operation returns its scripted result (success
/// when none is scripted), is recorded, and the configuration and requests it was given are kept.
/// The emit operations raise its signals on a thread of the fake (as the scan device's worker
/// threads do) and return once the slots have run. The heat-foil wait can be held; its caller's
/// stop ends a held wait, as it ends the real workflow's. Each announced scan gets the next name,
/// counted from 1.
class FakeImageAcquisition : public LibKelvoController::IImageAcquisition {
 public:
  using Result = tl::expected<void, std::wstring>;

  struct Scripts {
    ResultScript<Result> configureStitcher;
    ResultScript<Result> configureFlatFieldCorrection;
    ResultScript<Result> setLayout;
    ResultScript<Result> setHotPixels;
    ResultScript<Result> setTileMotionCorrection;
    ResultScript<Result> abort;
    ResultScript<Result> waitForHeatfoilTemperature;
    ResultScript<Result> startScan;
    ResultScript<Result> checkScanPlan;
  };
  Scripts script;
  /// Every operation called, in call order, by its name.
  CallLog calls;
  Hold heatfoilHold;

  ~FakeImageAcquisition() override;

  /// The result of the scan given, by default of the last one announced.
  bool emitScanFinished(LibKelvoController::ScanResult result);
  bool emitScanFinished(LibKelvoController::ScanResult result, ScanId scan);
  /// A failure of the scan given, by default of none (the scan device's outside any scan).
  bool emitError(const std::wstring& text, ScanId scan = noScan);
  /// The name the last announceScan gave (noScan before any).
  ScanId lastAnnouncedScan() const;
  std::vector<LibKelvoController::StartScanParameters> startedScans() const;
  std::optional<LibKelvoController::TileMotionCorrectionSettings> tileMotionCorrection() const;
  /// What the last call of each configuration operation was given.
  std::optional<LibKelvoController::StitchingSettings> stitchingSettings() const;
  std::optional<LibKelvoController::LedCalibrationImages> ledCalibrationImages() const;
  std::optional<std::vector<ImageProcessing::Point>> hotPixels() const;

  Result configureStitcher(const LibKelvoController::StitchingSettings& settings,
                           const LibUtils::StopToken& stop) override;
  Result configureFlatFieldCorrection(const LibKelvoController::LedCalibrationImages& images,
                                      const LibUtils::StopToken& stop) override;
  Result setLayout(const LibKelvoController::RackLayout& layout) override;
  Result setHotPixels(const std::vector<ImageProcessing::Point>& hotPixels, const LibUtils::StopToken& stop) override;
  Result setTileMotionCorrection(const std::optional<LibKelvoController::TileMotionCorrectionSettings>& settings,
                                 const LibUtils::StopToken& stop) override;
  Result abort() override;
  ScanId announceScan() override;
  /// Never waits: the fake has no tile starts.
  Result waitForBoardAction(const LibUtils::StopToken& stop) override;
  Result waitForHeatfoilTemperature(const LibUtils::StopToken& stop) override;
  Result startScan(LibKelvoController::StartScanParameters parameters) override;
  Result checkScanPlan(const LibKelvoController::StartScanParameters& parameters) override;

 private:
  mutable std::mutex mutex;
  std::vector<LibKelvoController::StartScanParameters> scans;
  std::optional<LibKelvoController::TileMotionCorrectionSettings> motionCorrection;
  std::optional<LibKelvoController::StitchingSettings> stitching;
  std::optional<LibKelvoController::LedCalibrationImages> ledImages;
  std::optional<std::vector<ImageProcessing::Point>> hotPixelList;
  ScanId announced = noScan;
  AsyncEmitter emitter;
};

}  // namespace Ondara::TestSupport
