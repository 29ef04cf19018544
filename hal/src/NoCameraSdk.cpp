/*
 * Camera SDK implementation for a setup without a camera. numberOfCameras reports zero cameras
 * with success. Every other call returns the noCamera status without writing to its handle,
 * buffer, pointer or size arguments.
 */
#include "hal/NoCameraSdk.h"

namespace Ondara::LibHal {

namespace {
// The status returned by every call except numberOfCameras.
constexpr SdkStatus absent = CameraSdkDefines::noCamera;
}  // namespace

// Succeeds rather than failing, so callers see an empty camera list instead of an SDK error.
SdkStatus NoCameraSdk::numberOfCameras(std::int32_t& count) {
  count = 0;
  return CameraSdkDefines::success;
}

// The list buffer is not filled, whatever its given size.
SdkStatus NoCameraSdk::cameraList(std::uint8_t*, std::uint32_t) { return absent; }
// The handle is left unassigned, so callers must check the status before using it.
SdkStatus NoCameraSdk::openCamera(CameraHandle&) { return absent; }
SdkStatus NoCameraSdk::closeCamera(CameraHandle) { return absent; }
SdkStatus NoCameraSdk::cameraInformation(CameraHandle, std::uint8_t*, std::uint32_t) { return absent; }
SdkStatus NoCameraSdk::deviceInformation(CameraHandle, std::uint32_t, std::uint8_t*, std::uint32_t) { return absent; }
SdkStatus NoCameraSdk::sensorInformation(CameraHandle, std::uint8_t*, std::uint32_t) { return absent; }
SdkStatus NoCameraSdk::pixelClock(CameraHandle, std::uint32_t, void*, std::uint32_t) { return absent; }
SdkStatus NoCameraSdk::displayMode(CameraHandle, std::int32_t) { return absent; }
SdkStatus NoCameraSdk::colourMode(CameraHandle, std::int32_t) { return absent; }
SdkStatus NoCameraSdk::colourConverter(CameraHandle, std::int32_t, std::int32_t) { return absent; }
SdkStatus NoCameraSdk::triggerMode(CameraHandle, std::int32_t) { return absent; }
SdkStatus NoCameraSdk::io(CameraHandle, std::uint32_t, void*, std::uint32_t) { return absent; }
SdkStatus NoCameraSdk::mirroring(CameraHandle, std::int32_t, std::int32_t, std::int32_t) { return absent; }
SdkStatus NoCameraSdk::blackLevel(CameraHandle, std::uint32_t, void*, std::uint32_t) { return absent; }
SdkStatus NoCameraSdk::gamma(CameraHandle, std::int32_t) { return absent; }
SdkStatus NoCameraSdk::hotPixels(CameraHandle, std::uint32_t, void*, std::uint32_t) { return absent; }
// The buffer id argument is not written.
SdkStatus NoCameraSdk::setUserBuffer(CameraHandle, std::int32_t, std::int32_t, std::int32_t, std::uint8_t*,
                                     std::int32_t&) {
  return absent;
}
SdkStatus NoCameraSdk::addToSequence(CameraHandle, std::uint8_t*, std::int32_t) { return absent; }
SdkStatus NoCameraSdk::clearSequence(CameraHandle) { return absent; }
SdkStatus NoCameraSdk::freeBuffer(CameraHandle, std::uint8_t*, std::int32_t) { return absent; }
SdkStatus NoCameraSdk::initImageQueue(CameraHandle, std::int32_t) { return absent; }
SdkStatus NoCameraSdk::exitImageQueue(CameraHandle) { return absent; }
SdkStatus NoCameraSdk::startCapture(CameraHandle, std::int32_t) { return absent; }
SdkStatus NoCameraSdk::stopCapture(CameraHandle, std::int32_t) { return absent; }
SdkStatus NoCameraSdk::softwareTrigger(CameraHandle) { return absent; }
// The image pointer and id arguments are left as the caller passed them.
SdkStatus NoCameraSdk::waitForImage(CameraHandle, std::uint32_t, std::uint8_t*&, std::int32_t&) { return absent; }
SdkStatus NoCameraSdk::unlockBuffer(CameraHandle, std::int32_t, std::uint8_t*) { return absent; }
SdkStatus NoCameraSdk::captureStatus(CameraHandle, std::uint32_t, void*, std::uint32_t) { return absent; }
// None of the reference arguments is written.
SdkStatus NoCameraSdk::currentBuffer(CameraHandle, std::int32_t&, std::uint8_t*&, std::uint8_t*&) { return absent; }
SdkStatus NoCameraSdk::exposure(CameraHandle, std::uint32_t, void*, std::uint32_t) { return absent; }
SdkStatus NoCameraSdk::hardwareGain(CameraHandle, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
  return absent;
}
SdkStatus NoCameraSdk::gainBoost(CameraHandle, std::int32_t) { return absent; }

}  // namespace Ondara::LibHal
