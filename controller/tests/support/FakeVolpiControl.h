#pragma once

#include "ActionEnding.h"
#include "AsyncEmitter.h"
#include "CallLog.h"
#include "ResultScript.h"

#include <controller/IVolpiControl.h>

#include <functional>
#include <mutex>
#include <vector>

namespace Ondara::TestSupport {

/// A scan device for workflow tests: every operation returns its scripted result and is recorded.
/// A tile scan that startScan accepted ends as its scripted ActionEnding says: by default with
/// imagesAcquired on a thread of the fake, carrying the stack that `pictures` makes for the plan
/// (constant pictures of 32 x 24 pixels unless set). The fake joins its threads before it goes.
class FakeVolpiControl : public LibKelvoController::IVolpiControl {
 public:
  using Result = tl::expected<void, std::wstring>;

  struct StartScanCall {
    LibKelvoController::ScanPosition position;
    LibKelvoController::AcquisitionSequence sequence;
  };

  struct Scripts {
    ResultScript<Result> initialize;
    ResultScript<Result> moveTo;
    ResultScript<Result> prepareScan;
    ResultScript<Result> startScan;
    ResultScript<tl::expected<ImageProcessing::Image, std::wstring>> acquireImage{
        ImageProcessing::Image(ImageProcessing::Size{32, 24}, 0.01)};
    ResultScript<tl::expected<std::vector<ImageProcessing::Point>, std::wstring>> getHotPixels;
    ResultScript<Result> updateLifetimeValues;
    ResultScript<tl::expected<LibKelvoController::InclinometerData, std::wstring>> measureInclination;
    ResultScript<Result> abort;
    ResultScript<tl::expected<float, std::wstring>> getHeatsinkTemperature{40.0F};
    ResultScript<tl::expected<void, LibKelvoController::HeatfoilCheckError>> checkHeatfoilTemperature;
    /// How accepted tile scans end.
    ResultScript<ActionEnding> scanEnding;
  };
  Scripts script;
  CallLog calls;
  /// The settings getSettings returns.
  LibKelvoController::ScanSettings settings;
  /// Makes the pictures of one accepted tile scan.
  std::function<LibKelvoController::ImageStack(const StartScanCall&)> pictures;

  FakeVolpiControl();
  ~FakeVolpiControl() override;

  /// Every startScan call so far, in call order.
  std::vector<StartScanCall> startScans() const;
  /// Emits imagesAcquired / errorOccurred now, on the caller's thread.
  void emitImages(LibKelvoController::ImageStack stack) { imagesAcquired(std::move(stack)); }
  void emitError(const std::wstring& text) { errorOccurred(text); }
  /// Waits until every posted scan ending has run.
  bool waitIdle() const { return emitter.waitIdle(); }

  /// Constant pictures of the given size for each capture of the plan.
  static LibKelvoController::ImageStack constantPictures(const LibKelvoController::AcquisitionSequence& plan,
                                                         ImageProcessing::Size size, double value);

  Result initialize(const LibKelvoController::Mcu1Configuration& configuration, bool hardReset) override;
  Result moveTo(LibKelvoController::AxisValues<std::int32_t> position, bool variant) override;
  Result prepareScan(const LibKelvoController::AcquisitionSequence& sequence) override;
  Result startScan(LibKelvoController::ScanPosition position,
                   LibKelvoController::AcquisitionSequence sequence) override;
  tl::expected<std::wstring, std::wstring> getSerialNumber() override;
  tl::expected<ImageProcessing::Image, std::wstring> acquireImage() override;
  tl::expected<std::vector<ImageProcessing::Point>, std::wstring> getHotPixels() override;
  LibKelvoController::ScanSettings getSettings() override;
  tl::expected<LibKelvoController::LifetimeTotals, std::wstring> getLifetimeTotals() override;
  Result updateLifetimeValues() override;
  tl::expected<LibKelvoController::InclinometerData, std::wstring> measureInclination() override;
  tl::expected<LibKelvoController::LedMeasurements, std::wstring> measureLeds() override;
  Result abort() override;
  tl::expected<float, std::wstring> getHeatsinkTemperature() override;
  tl::expected<void, LibKelvoController::HeatfoilCheckError> checkHeatfoilTemperature() override;

 private:
  void endScan(const ActionEnding& ending, const StartScanCall& call);

  mutable std::mutex mutex;
  std::vector<StartScanCall> scans;
  AsyncEmitter emitter;
};

}  // namespace Ondara::TestSupport
