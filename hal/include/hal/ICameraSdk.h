#pragma once

#include "hal/CameraSdkDefines.h"

#include <cstdint>

namespace Ondara::LibHal {

/// The camera SDK as the camera driver uses it: one operation per role, each returning the SDK's
/// status (CameraSdkDefines::success, 0, or the SDK's own code). Records and buffers are the
/// caller's memory, passed with their size in bytes so that an implementation never writes past
/// them; their layouts are those of CameraSdkDefines.
///
/// Implementations: NoCameraSdk (this platform has no camera SDK), the simulated camera of the
/// simulated instrument, and the scriptable fake of the driver's tests.
class ICameraSdk {
 public:
  ICameraSdk() = default;
  ICameraSdk(const ICameraSdk&) = delete;
  ICameraSdk& operator=(const ICameraSdk&) = delete;
  virtual ~ICameraSdk() = default;

  // Cameras and their information.
  virtual SdkStatus numberOfCameras(std::int32_t& count) = 0;
  virtual SdkStatus cameraList(std::uint8_t* list, std::uint32_t size) = 0;
  /// handle: in, the device id | CameraSdkDefines::deviceIdFlag; out, the handle of the opened camera.
  virtual SdkStatus openCamera(CameraHandle& handle) = 0;
  virtual SdkStatus closeCamera(CameraHandle handle) = 0;
  virtual SdkStatus cameraInformation(CameraHandle handle, std::uint8_t* record, std::uint32_t size) = 0;
  virtual SdkStatus deviceInformation(CameraHandle handle, std::uint32_t command, std::uint8_t* record,
                                      std::uint32_t size) = 0;
  virtual SdkStatus sensorInformation(CameraHandle handle, std::uint8_t* record, std::uint32_t size) = 0;

  // Image format, triggering, I/O and corrections.
  virtual SdkStatus pixelClock(CameraHandle handle, std::uint32_t command, void* value, std::uint32_t size) = 0;
  virtual SdkStatus displayMode(CameraHandle handle, std::int32_t mode) = 0;
  virtual SdkStatus colourMode(CameraHandle handle, std::int32_t mode) = 0;
  virtual SdkStatus colourConverter(CameraHandle handle, std::int32_t colourMode, std::int32_t conversion) = 0;
  virtual SdkStatus triggerMode(CameraHandle handle, std::int32_t mode) = 0;
  virtual SdkStatus io(CameraHandle handle, std::uint32_t command, void* record, std::uint32_t size) = 0;
  virtual SdkStatus mirroring(CameraHandle handle, std::int32_t effect, std::int32_t enable, std::int32_t reserved) = 0;
  virtual SdkStatus blackLevel(CameraHandle handle, std::uint32_t command, void* value, std::uint32_t size) = 0;
  virtual SdkStatus gamma(CameraHandle handle, std::int32_t mode) = 0;
  /// buffer may be null when size is 0 (switching the camera's own correction off).
  virtual SdkStatus hotPixels(CameraHandle handle, std::uint32_t mode, void* buffer, std::uint32_t size) = 0;

  // Image memories and the capture sequence. A buffer handed over stays the caller's memory; the
  // SDK writes pictures into it until it is freed again.
  virtual SdkStatus setUserBuffer(CameraHandle handle, std::int32_t width, std::int32_t height,
                                  std::int32_t bitsPerPixel, std::uint8_t* buffer, std::int32_t& id) = 0;
  virtual SdkStatus addToSequence(CameraHandle handle, std::uint8_t* buffer, std::int32_t id) = 0;
  virtual SdkStatus clearSequence(CameraHandle handle) = 0;
  virtual SdkStatus freeBuffer(CameraHandle handle, std::uint8_t* buffer, std::int32_t id) = 0;
  virtual SdkStatus initImageQueue(CameraHandle handle, std::int32_t mode) = 0;
  virtual SdkStatus exitImageQueue(CameraHandle handle) = 0;

  // Capture.
  virtual SdkStatus startCapture(CameraHandle handle, std::int32_t wait) = 0;
  virtual SdkStatus stopCapture(CameraHandle handle, std::int32_t wait) = 0;
  virtual SdkStatus softwareTrigger(CameraHandle handle) = 0;
  /// buffer: in, a buffer of the sequence; out, the buffer that holds the picture.
  virtual SdkStatus waitForImage(CameraHandle handle, std::uint32_t timeoutMs, std::uint8_t*& buffer,
                                 std::int32_t& imageId) = 0;
  virtual SdkStatus unlockBuffer(CameraHandle handle, std::int32_t imageId, std::uint8_t* buffer) = 0;
  virtual SdkStatus captureStatus(CameraHandle handle, std::uint32_t command, void* record, std::uint32_t size) = 0;
  /// number: the sequence id of the buffer filled last (0 when none); current: the buffer filled
  /// next; last: the buffer filled last (null when none).
  virtual SdkStatus currentBuffer(CameraHandle handle, std::int32_t& number, std::uint8_t*& current,
                                  std::uint8_t*& last) = 0;

  // Exposure and gain.
  virtual SdkStatus exposure(CameraHandle handle, std::uint32_t command, void* value, std::uint32_t size) = 0;
  virtual SdkStatus hardwareGain(CameraHandle handle, std::int32_t master, std::int32_t red, std::int32_t green,
                                 std::int32_t blue) = 0;
  virtual SdkStatus gainBoost(CameraHandle handle, std::int32_t mode) = 0;
};

}  // namespace Ondara::LibHal
