#pragma once

#include <config/CameraTimings.h>
#include <imageprocessing/Image.h>
#include <imageprocessing/Point.h>

#include <tl/expected.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace Ondara::LibHal {

/// The instrument's camera: initialised with the camera timings, armed for the pictures of one
/// tile, which it delivers afterwards as images (12-bit camera values scaled by 1/4095), and able
/// to take a single software-triggered picture. Not copyable; calls come one at a time.
class ICameraControl {
 public:
  ICameraControl() = default;
  ICameraControl(const ICameraControl&) = delete;
  ICameraControl& operator=(const ICameraControl&) = delete;
  virtual ~ICameraControl() = default;

  [[nodiscard]] virtual tl::expected<void, std::wstring> init(const LibKelvoController::CameraTimings& timings) = 0;
  [[nodiscard]] virtual tl::expected<void, std::wstring> expectImages(std::size_t count) = 0;
  [[nodiscard]] virtual tl::expected<std::vector<ImageProcessing::Image>, std::wstring> collectImages() = 0;
  [[nodiscard]] virtual tl::expected<std::vector<ImageProcessing::Point>, std::wstring> getHotPixels() = 0;
  [[nodiscard]] virtual tl::expected<void, std::wstring> setExposure(double milliseconds) = 0;
  [[nodiscard]] virtual tl::expected<ImageProcessing::Image, std::wstring> acquireImage() = 0;
  [[nodiscard]] virtual tl::expected<void, std::wstring> setGain(unsigned hardwareGain, bool gainBoost) = 0;
  [[nodiscard]] virtual tl::expected<void, std::wstring> applyFlashConfiguration() = 0;
  [[nodiscard]] virtual tl::expected<void, std::wstring> logTemperature() = 0;
};

}  // namespace Ondara::LibHal
