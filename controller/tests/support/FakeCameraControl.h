#pragma once

#include "CallLog.h"
#include "ResultScript.h"

#include <hal/ICameraControl.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace Ondara::TestSupport {

/// A camera for unit tests: every operation returns its scripted result (success when none is
/// scripted) and is recorded. Unless a result is scripted, collectImages delivers as many pictures
/// as the last expectImages asked for, picture k being picture(k), so tests can tell them apart;
/// acquireImage delivers picture(0). Safe to call from several threads.
class FakeCameraControl : public LibHal::ICameraControl {
 public:
  using Result = tl::expected<void, std::wstring>;
  using Pictures = std::vector<ImageProcessing::Image>;

  struct Scripts {
    ResultScript<Result> init;
    ResultScript<Result> expectImages;
    /// Consulted first; when empty, the pictures of the last expectImages.
    ResultScript<tl::expected<Pictures, std::wstring>> collectImages;
    ResultScript<tl::expected<std::vector<ImageProcessing::Point>, std::wstring>> getHotPixels;
    ResultScript<Result> setExposure;
    /// Consulted first; when empty, picture(0).
    ResultScript<tl::expected<ImageProcessing::Image, std::wstring>> acquireImage;
    ResultScript<Result> setGain;
    ResultScript<Result> applyFlashConfiguration;
    ResultScript<Result> logTemperature;
  };
  Scripts script;
  /// Every operation called, in call order, by its name ("moveTo", "expectImages", ...).
  CallLog calls;

  struct GainCall {
    unsigned hardwareGain = 0;
    bool gainBoost = false;
  };

  /// The k-th default picture: 2 x 2 pixels, all of value (k + 1) / 4096.
  static ImageProcessing::Image picture(std::size_t k);
  /// True when both pictures have the same size and the same pixels.
  static bool samePixels(const ImageProcessing::Image& left, const ImageProcessing::Image& right);

  Result init(const LibKelvoController::CameraTimings& timings) override;
  Result expectImages(std::size_t count) override;
  tl::expected<Pictures, std::wstring> collectImages() override;
  tl::expected<std::vector<ImageProcessing::Point>, std::wstring> getHotPixels() override;
  Result setExposure(double milliseconds) override;
  tl::expected<ImageProcessing::Image, std::wstring> acquireImage() override;
  Result setGain(unsigned hardwareGain, bool gainBoost) override;
  Result applyFlashConfiguration() override;
  Result logTemperature() override;

  std::vector<LibKelvoController::CameraTimings> initCalls() const;
  std::vector<std::size_t> expectImagesCalls() const;
  std::vector<double> setExposureCalls() const;
  std::vector<GainCall> setGainCalls() const;

 private:
  mutable std::mutex mutex;
  std::vector<LibKelvoController::CameraTimings> inits;
  std::vector<std::size_t> expectedCounts;
  std::vector<double> exposures;
  std::vector<GainCall> gains;
  std::size_t armedCount = 0;
};

}  // namespace Ondara::TestSupport
