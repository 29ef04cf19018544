/*
 * Declares a camera SDK backend that overrides every ICameraSdk entry point and has no state of
 * its own. CameraControl's default constructor builds one. With it, init stops in openCamera
 * because the camera count is not 1, so no handle is ever opened. `opened` and `initialised` then
 * stay false, so the destructor calls nothing on the SDK. Every capture, gain, flash, hot-pixel
 * and temperature method returns "Camera not ready" before it reaches the SDK.
 */
#pragma once

#include "hal/ICameraSdk.h"

namespace Ondara::LibHal {

/// The camera SDK of this platform. The camera maker's SDK does not exist here, so it finds no
/// camera: the number of cameras is 0 and every other call fails with CameraSdkDefines::noCamera.
/// The simulated instrument puts its simulated camera in its place.
class NoCameraSdk : public ICameraSdk {
 public:
  // CameraControl::openCamera fails unless this reports exactly 1. With the 0 reported here, its
  // error text reads "0 camera detected there should be just one", and the SDK is asked nothing
  // else.
  SdkStatus numberOfCameras(std::int32_t& count) override;
  SdkStatus cameraList(std::uint8_t* list, std::uint32_t size) override;
  // The handle is passed by reference, so an implementation may replace it. CameraControl passes
  // the device id that it read from cameraList.
  SdkStatus openCamera(CameraHandle& handle) override;
  SdkStatus closeCamera(CameraHandle handle) override;
  SdkStatus cameraInformation(CameraHandle handle, std::uint8_t* record, std::uint32_t size) override;
  SdkStatus deviceInformation(CameraHandle handle, std::uint32_t command, std::uint8_t* record,
                              std::uint32_t size) override;
  SdkStatus sensorInformation(CameraHandle handle, std::uint8_t* record, std::uint32_t size) override;
  SdkStatus pixelClock(CameraHandle handle, std::uint32_t command, void* value, std::uint32_t size) override;
  SdkStatus displayMode(CameraHandle handle, std::int32_t mode) override;
  SdkStatus colourMode(CameraHandle handle, std::int32_t mode) override;
  SdkStatus colourConverter(CameraHandle handle, std::int32_t colourMode, std::int32_t conversion) override;
  SdkStatus triggerMode(CameraHandle handle, std::int32_t mode) override;
  SdkStatus io(CameraHandle handle, std::uint32_t command, void* record, std::uint32_t size) override;
  SdkStatus mirroring(CameraHandle handle, std::int32_t effect, std::int32_t enable, std::int32_t reserved) override;
  SdkStatus blackLevel(CameraHandle handle, std::uint32_t command, void* value, std::uint32_t size) override;
  SdkStatus gamma(CameraHandle handle, std::int32_t mode) override;
  SdkStatus hotPixels(CameraHandle handle, std::uint32_t mode, void* buffer, std::uint32_t size) override;
  SdkStatus setUserBuffer(CameraHandle handle, std::int32_t width, std::int32_t height, std::int32_t bitsPerPixel,
                          std::uint8_t* buffer, std::int32_t& id) override;
  SdkStatus addToSequence(CameraHandle handle, std::uint8_t* buffer, std::int32_t id) override;
  SdkStatus clearSequence(CameraHandle handle) override;
  SdkStatus freeBuffer(CameraHandle handle, std::uint8_t* buffer, std::int32_t id) override;
  SdkStatus initImageQueue(CameraHandle handle, std::int32_t mode) override;
  SdkStatus exitImageQueue(CameraHandle handle) override;
  SdkStatus startCapture(CameraHandle handle, std::int32_t wait) override;
  SdkStatus stopCapture(CameraHandle handle, std::int32_t wait) override;
  SdkStatus softwareTrigger(CameraHandle handle) override;
  // Both buffer and imageId are outputs. CameraControl passes the first sequence buffer's address
  // in `buffer` and hands the returned imageId to unlockBuffer.
  SdkStatus waitForImage(CameraHandle handle, std::uint32_t timeoutMs, std::uint8_t*& buffer,
                         std::int32_t& imageId) override;
  SdkStatus unlockBuffer(CameraHandle handle, std::int32_t imageId, std::uint8_t* buffer) override;
  SdkStatus captureStatus(CameraHandle handle, std::uint32_t command, void* record, std::uint32_t size) override;
  // CameraControl compares `last` with the final buffer of its sequence to tell whether every
  // expected image arrived.
  SdkStatus currentBuffer(CameraHandle handle, std::int32_t& number, std::uint8_t*& current,
                          std::uint8_t*& last) override;
  SdkStatus exposure(CameraHandle handle, std::uint32_t command, void* value, std::uint32_t size) override;
  SdkStatus hardwareGain(CameraHandle handle, std::int32_t master, std::int32_t red, std::int32_t green,
                         std::int32_t blue) override;
  SdkStatus gainBoost(CameraHandle handle, std::int32_t mode) override;
};

}  // namespace Ondara::LibHal
