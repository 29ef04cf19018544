#pragma once

#include "hal/ICameraControl.h"
#include "hal/ICameraSdk.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Ondara::LibHal {

/// The driver of the instrument's one camera. It prepares a sequence of image buffers before a
/// scan (the pictures are taken on the hardware trigger while MCU1 runs the scan) and collects them
/// afterwards. Creating it opens nothing; `init` opens and configures the camera.
///
/// The driver runs no thread and takes no lock: it is called one call at a time, on the caller's
/// thread.
class CameraControl : public ICameraControl {
 public:
  /// Uses this platform's camera SDK (NoCameraSdk: no camera is found).
  CameraControl();
  /// Uses the given SDK, which it owns from now on.
  explicit CameraControl(std::unique_ptr<ICameraSdk> sdk);
  /// Releases the buffers and closes the camera when it was opened.
  ~CameraControl() override;

  [[nodiscard]] tl::expected<void, std::wstring> init(const LibKelvoController::CameraTimings& timings) override;
  [[nodiscard]] tl::expected<void, std::wstring> expectImages(std::size_t count) override;
  [[nodiscard]] tl::expected<std::vector<ImageProcessing::Image>, std::wstring> collectImages() override;
  [[nodiscard]] tl::expected<std::vector<ImageProcessing::Point>, std::wstring> getHotPixels() override;
  [[nodiscard]] tl::expected<void, std::wstring> setExposure(double milliseconds) override;
  [[nodiscard]] tl::expected<ImageProcessing::Image, std::wstring> acquireImage() override;
  [[nodiscard]] tl::expected<void, std::wstring> setGain(unsigned hardwareGain, bool gainBoost) override;
  [[nodiscard]] tl::expected<void, std::wstring> applyFlashConfiguration() override;
  [[nodiscard]] tl::expected<void, std::wstring> logTemperature() override;

 private:
  using Result = tl::expected<void, std::wstring>;

  // Steps of init.
  [[nodiscard]] Result openCamera();
  [[nodiscard]] Result configureCamera(const LibKelvoController::CameraTimings& timings);
  [[nodiscard]] Result readCameraModel();
  [[nodiscard]] Result logFirmwareVersion();
  [[nodiscard]] Result setPixelClock(const LibKelvoController::CameraTimings& timings);
  [[nodiscard]] Result setImageFormatAndTrigger();
  [[nodiscard]] Result configureGpios();
  [[nodiscard]] Result setMirroring();
  [[nodiscard]] Result disableCorrections();
  [[nodiscard]] Result readSensorSize();

  // Buffers and capture.
  [[nodiscard]] Result setupImageBuffers(std::size_t count);
  void releaseImageBuffers();
  [[nodiscard]] Result startCapture();
  std::wstring captureStatusText();
  ImageProcessing::Image toImage(const std::vector<std::uint8_t>& buffer) const;

  std::unique_ptr<ICameraSdk> sdk;
  std::unique_ptr<std::uint32_t> handle;
  /// The image memories handed to the SDK, in sequence order; buffer i carries the sequence id i + 1.
  std::vector<std::vector<std::uint8_t>> buffers;
  /// The camera was opened (the handle is valid until destruction).
  bool opened = false;
  /// Every step of init succeeded.
  bool initialised = false;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint32_t hardwareGain = 100;
  bool gainBoost = true;
  bool leModel = false;
  bool capturing = false;
};

}  // namespace Ondara::LibHal
