#pragma once

#include "CallLog.h"
#include "ResultScript.h"

#include "controller/IImageAcquisition.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Ondara::TestSupport {

/// A scan workflow for tests of its users: every operation returns its scripted result (success
/// when none is scripted), is recorded, and the configuration it was given is kept.
class FakeImageAcquisition : public LibKelvoController::IImageAcquisition {
 public:
  using Result = tl::expected<void, std::wstring>;

  struct Scripts {
    ResultScript<Result> configureStitcher;
    ResultScript<Result> configureFlatFieldCorrection;
    ResultScript<Result> setLayout;
    ResultScript<Result> setHotPixels;
    ResultScript<Result> abort;
    ResultScript<Result> waitForHeatfoilTemperature;
    ResultScript<Result> startScan;
  };
  Scripts script;
  /// Every operation called, in call order, by its name.
  CallLog calls;

  Result configureStitcher(const LibKelvoController::StitchingSettings& settings) override;
  Result configureFlatFieldCorrection(const LibKelvoController::LedCalibrationImages& images) override;
  Result setLayout(const LibKelvoController::RackLayout& layout) override;
  Result setHotPixels(const std::vector<ImageProcessing::Point>& hotPixels) override;
  void setTileMotionCorrection(
      const std::optional<LibKelvoController::TileMotionCorrectionSettings>& settings) override;
  Result abort() override;
  Result waitForHeatfoilTemperature() override;
  Result startScan(LibKelvoController::StartScanParameters parameters) override;

  /// What the last call of each configuration operation was given.
  std::optional<LibKelvoController::StitchingSettings> stitchingSettings() const;
  std::optional<LibKelvoController::LedCalibrationImages> ledCalibrationImages() const;
  std::optional<std::vector<ImageProcessing::Point>> hotPixels() const;

 private:
  mutable std::mutex mutex;
  std::optional<LibKelvoController::StitchingSettings> stitching;
  std::optional<LibKelvoController::LedCalibrationImages> ledImages;
  std::optional<std::vector<ImageProcessing::Point>> hotPixelList;
};

}  // namespace Ondara::TestSupport
