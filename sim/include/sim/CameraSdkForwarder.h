/*
 * Passes each camera-SDK call unchanged to a referenced target SDK and returns the target's
 * status, keeping nothing but that reference. Handles, user buffers, image sequences and queues
 * therefore all live in the target, and several forwarders over one target share them.
 * Out-parameters are passed on by reference, so the target writes counts, handles, pointers and
 * ids straight into the caller's variables.
 */
#pragma once

#include <hal/ICameraSdk.h>

namespace Ondara::Sim {

/// A camera SDK that passes every call on to another one, which it does not own. A camera driver
/// owns its SDK; through a forwarder it can use a simulated camera that the simulated instrument
/// owns and keeps wired to its boards. The target must outlive the forwarder.
class CameraSdkForwarder : public LibHal::ICameraSdk {
 public:
  using CameraHandle = LibHal::CameraHandle;
  using SdkStatus = LibHal::SdkStatus;

  // Only the reference is kept; explicit stops an SDK from turning silently into a forwarder where
  // a forwarder is expected.
  explicit CameraSdkForwarder(LibHal::ICameraSdk& target) : target(target) {}

  SdkStatus numberOfCameras(std::int32_t& count) override { return target.numberOfCameras(count); }
  // The list buffer and its size go through unchecked; only the target decides how size bounds
  // what it writes.
  SdkStatus cameraList(std::uint8_t* list, std::uint32_t size) override { return target.cameraList(list, size); }
  // The handle the target fills in is the one each later call must carry, since every call
  // forwards it to this same target.
  SdkStatus openCamera(CameraHandle& handle) override { return target.openCamera(handle); }
  SdkStatus closeCamera(CameraHandle handle) override { return target.closeCamera(handle); }
  SdkStatus cameraInformation(CameraHandle handle, std::uint8_t* record, std::uint32_t size) override {
    return target.cameraInformation(handle, record, size);
  }
  SdkStatus deviceInformation(CameraHandle handle, std::uint32_t command, std::uint8_t* record,
                              std::uint32_t size) override {
    return target.deviceInformation(handle, command, record, size);
  }
  SdkStatus sensorInformation(CameraHandle handle, std::uint8_t* record, std::uint32_t size) override {
    return target.sensorInformation(handle, record, size);
  }
  // value is an untyped pointer whose meaning depends on command; the forwarder never reads it, so
  // any command the target knows passes through.
  SdkStatus pixelClock(CameraHandle handle, std::uint32_t command, void* value, std::uint32_t size) override {
    return target.pixelClock(handle, command, value, size);
  }
  SdkStatus displayMode(CameraHandle handle, std::int32_t mode) override { return target.displayMode(handle, mode); }
  SdkStatus colourMode(CameraHandle handle, std::int32_t mode) override { return target.colourMode(handle, mode); }
  SdkStatus colourConverter(CameraHandle handle, std::int32_t colourMode, std::int32_t conversion) override {
    return target.colourConverter(handle, colourMode, conversion);
  }
  SdkStatus triggerMode(CameraHandle handle, std::int32_t mode) override { return target.triggerMode(handle, mode); }
  SdkStatus io(CameraHandle handle, std::uint32_t command, void* record, std::uint32_t size) override {
    return target.io(handle, command, record, size);
  }
  SdkStatus mirroring(CameraHandle handle, std::int32_t effect, std::int32_t enable, std::int32_t reserved) override {
    return target.mirroring(handle, effect, enable, reserved);
  }
  SdkStatus blackLevel(CameraHandle handle, std::uint32_t command, void* value, std::uint32_t size) override {
    return target.blackLevel(handle, command, value, size);
  }
  SdkStatus gamma(CameraHandle handle, std::int32_t mode) override { return target.gamma(handle, mode); }
  SdkStatus hotPixels(CameraHandle handle, std::uint32_t mode, void* buffer, std::uint32_t size) override {
    return target.hotPixels(handle, mode, buffer, size);
  }
  // The caller's memory pointer reaches the target unchanged and the target's id comes back
  // through id, the same pointer-and-id pair that addToSequence and freeBuffer take.
  SdkStatus setUserBuffer(CameraHandle handle, std::int32_t width, std::int32_t height, std::int32_t bitsPerPixel,
                          std::uint8_t* buffer, std::int32_t& id) override {
    return target.setUserBuffer(handle, width, height, bitsPerPixel, buffer, id);
  }
  SdkStatus addToSequence(CameraHandle handle, std::uint8_t* buffer, std::int32_t id) override {
    return target.addToSequence(handle, buffer, id);
  }
  SdkStatus clearSequence(CameraHandle handle) override { return target.clearSequence(handle); }
  SdkStatus freeBuffer(CameraHandle handle, std::uint8_t* buffer, std::int32_t id) override {
    return target.freeBuffer(handle, buffer, id);
  }
  SdkStatus initImageQueue(CameraHandle handle, std::int32_t mode) override {
    return target.initImageQueue(handle, mode);
  }
  SdkStatus exitImageQueue(CameraHandle handle) override { return target.exitImageQueue(handle); }
  SdkStatus startCapture(CameraHandle handle, std::int32_t wait) override { return target.startCapture(handle, wait); }
  SdkStatus stopCapture(CameraHandle handle, std::int32_t wait) override { return target.stopCapture(handle, wait); }
  SdkStatus softwareTrigger(CameraHandle handle) override { return target.softwareTrigger(handle); }
  // buffer and imageId are references to the caller's variables, so the target's image pointer and
  // id arrive directly; unlockBuffer takes such a pair back.
  SdkStatus waitForImage(CameraHandle handle, std::uint32_t timeoutMs, std::uint8_t*& buffer,
                         std::int32_t& imageId) override {
    return target.waitForImage(handle, timeoutMs, buffer, imageId);
  }
  SdkStatus unlockBuffer(CameraHandle handle, std::int32_t imageId, std::uint8_t* buffer) override {
    return target.unlockBuffer(handle, imageId, buffer);
  }
  SdkStatus captureStatus(CameraHandle handle, std::uint32_t command, void* record, std::uint32_t size) override {
    return target.captureStatus(handle, command, record, size);
  }
  SdkStatus currentBuffer(CameraHandle handle, std::int32_t& number, std::uint8_t*& current,
                          std::uint8_t*& last) override {
    // number, current and last are all written by the target through the references.
    return target.currentBuffer(handle, number, current, last);
  }
  SdkStatus exposure(CameraHandle handle, std::uint32_t command, void* value, std::uint32_t size) override {
    return target.exposure(handle, command, value, size);
  }
  SdkStatus hardwareGain(CameraHandle handle, std::int32_t master, std::int32_t red, std::int32_t green,
                         std::int32_t blue) override {
    // All four gains pass through as given, with no range check here.
    return target.hardwareGain(handle, master, red, green, blue);
  }
  SdkStatus gainBoost(CameraHandle handle, std::int32_t mode) override { return target.gainBoost(handle, mode); }

 private:
  // A reference, so the forwarder cannot be pointed at another target and its destruction leaves
  // the target untouched; the reference member also deletes copy assignment.
  LibHal::ICameraSdk& target;
};

}  // namespace Ondara::Sim
