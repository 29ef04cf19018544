#pragma once

#include "hal/ICameraSdk.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Ondara::LibHal::Testing {

/// One call as the fake received it: its role (the operation's name) and a text of its arguments,
/// for example "io(30, gpio 1, configuration 0x80, 64)".
struct CameraSdkCall {
  std::string role;
  std::string text;
};

/// A scriptable camera SDK for the driver's tests. It answers like one camera of the configured
/// model, records every call, and makes any call fail with a given status.
///
/// Pictures: when a running capture is stopped, the first `imagesArriving` buffers of the sequence
/// (all of them by default) receive a picture, every pixel of buffer i holding pixelValue(i); a
/// software trigger fills the first buffer and queues it for waitForImage.
class FakeCameraSdk : public ICameraSdk {
 public:
  // What the camera reports.
  std::int32_t cameraCount = 1;
  std::uint32_t deviceId = 7;
  /// The handle openCamera hands back.
  CameraHandle openedHandle = 0x51;
  char typeCharacter = CameraSdkDefines::leModelType;
  std::uint32_t firmwareVersion = 0x0403000C;
  std::uint16_t temperatureWord = 0x02D3;
  std::uint32_t sensorWidth = 8;
  std::uint32_t sensorHeight = 6;
  /// The camera's hot-pixel list in sensor coordinates {x, y}.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> cameraHotPixels;
  /// The count the hot-pixel list starts with, when it must differ from the list's length.
  std::optional<std::uint16_t> hotPixelListCount;
  std::array<std::uint32_t, CameraSdkDefines::captureStatusCounterCount> captureCounters{};
  /// {delay, duration} that reading the global flash parameters gives.
  std::array<std::uint32_t, 2> globalFlashParameters{5, 100};
  /// Added to the ids that setUserBuffer hands out.
  std::int32_t sequenceIdOffset = 0;
  std::optional<std::size_t> imagesArriving;
  std::function<std::uint16_t(std::size_t index)> pixelValue = [](std::size_t index) {
    return static_cast<std::uint16_t>(100 * (index + 1));
  };

  /// The nth call of role from now on returns status (once); with argument, only calls whose
  /// command or mode is that value count.
  void failCall(const std::string& role, SdkStatus status, std::size_t nth = 1,
                std::optional<std::int64_t> argument = std::nullopt);

  const std::vector<CameraSdkCall>& calls() const { return *recorded; }
  std::vector<std::string> roles() const;
  std::vector<std::string> texts() const;
  void clearCalls() { recorded->clear(); }
  /// The recorded calls, kept alive beyond the fake (the driver owns and destroys it).
  std::shared_ptr<const std::vector<CameraSdkCall>> journal() const { return recorded; }

  /// Every buffer handed over by setUserBuffer, in order, and whether it was filled with 0x7F then.
  struct HandedBuffer {
    const std::uint8_t* memory;
    bool filledWith7F;
  };
  const std::vector<HandedBuffer>& handedBuffers() const { return handed; }

  SdkStatus numberOfCameras(std::int32_t& count) override;
  SdkStatus cameraList(std::uint8_t* list, std::uint32_t size) override;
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
  SdkStatus waitForImage(CameraHandle handle, std::uint32_t timeoutMs, std::uint8_t*& buffer,
                         std::int32_t& imageId) override;
  SdkStatus unlockBuffer(CameraHandle handle, std::int32_t imageId, std::uint8_t* buffer) override;
  SdkStatus captureStatus(CameraHandle handle, std::uint32_t command, void* record, std::uint32_t size) override;
  SdkStatus currentBuffer(CameraHandle handle, std::int32_t& number, std::uint8_t*& current,
                          std::uint8_t*& last) override;
  SdkStatus exposure(CameraHandle handle, std::uint32_t command, void* value, std::uint32_t size) override;
  SdkStatus hardwareGain(CameraHandle handle, std::int32_t master, std::int32_t red, std::int32_t green,
                         std::int32_t blue) override;
  SdkStatus gainBoost(CameraHandle handle, std::int32_t mode) override;

 private:
  struct Failure {
    std::string role;
    SdkStatus status;
    std::size_t remaining;
    std::optional<std::int64_t> argument;
  };

  /// Records the call and returns the scripted failure that it triggers, or success; a call with
  /// another handle than the opened camera's fails with invalidHandle.
  SdkStatus record(const std::string& role, const std::string& text, std::optional<std::int64_t> argument = {},
                   std::optional<CameraHandle> handle = {});
  void fillPicture(std::size_t index);

  std::vector<Failure> failures;
  std::shared_ptr<std::vector<CameraSdkCall>> recorded = std::make_shared<std::vector<CameraSdkCall>>();
  std::vector<HandedBuffer> handed;
  std::map<std::int32_t, std::uint8_t*> memories;
  std::vector<std::uint8_t*> sequence;
  std::size_t filled = 0;
  bool running = false;
  std::optional<std::int32_t> queuedImage;
};

}  // namespace Ondara::LibHal::Testing
