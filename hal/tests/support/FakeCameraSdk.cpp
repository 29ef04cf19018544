#include "FakeCameraSdk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace Ondara::LibHal::Testing {

using Defines = CameraSdkDefines;

namespace {

// Lower-case hex with a prefix, so hex(81) gives "0x51".
std::string hex(std::uint64_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

/// The 32-bit words of a record, "[a, b]".
std::string words(const void* record, std::uint32_t size) {
  std::string text = "[";
  // Only whole 32-bit words are shown: a size of 10 gives two words and ignores the last two
  // bytes, and a size below 4 gives "[]".
  for (std::uint32_t offset = 0; offset + 4 <= size; offset += 4) {
    if (offset > 0) text += ", ";
    text += std::to_string(Defines::readUint32(static_cast<const std::uint8_t*>(record), offset));
  }
  return text + "]";
}

/// A call that passes one 32-bit value by address, "name(command, value, size)".
std::string valueCallText(const std::string& name, std::uint32_t command, const void* value, std::uint32_t size) {
  std::uint32_t number = 0;
  // At most four bytes are copied into a zeroed number, so a smaller size leaves the rest of it
  // zero and a larger size shows only the first word.
  std::memcpy(&number, value, std::min<std::uint32_t>(size, sizeof number));
  return name + "(" + std::to_string(command) + ", " + std::to_string(number) + ", " + std::to_string(size) + ")";
}

}  // namespace

// The countdown starts at nth, so failCall("io", status, 2) lets the next io call pass and fails
// the one after it.
void FakeCameraSdk::failCall(const std::string& role, SdkStatus status, std::size_t nth,
                             std::optional<std::int64_t> argument) {
  failures.push_back(Failure{role, status, nth, argument});
}

std::vector<std::string> FakeCameraSdk::roles() const {
  std::vector<std::string> result;
  for (const auto& call : *recorded) result.push_back(call.role);
  return result;
}

std::vector<std::string> FakeCameraSdk::texts() const {
  std::vector<std::string> result;
  for (const auto& call : *recorded) result.push_back(call.text);
  return result;
}

SdkStatus FakeCameraSdk::record(const std::string& role, const std::string& text, std::optional<std::int64_t> argument,
                                std::optional<CameraHandle> handle) {
  // The call is logged before the failure check, so failing calls appear in calls() too.
  recorded->push_back(CameraSdkCall{role, text});
  for (auto failure = failures.begin(); failure != failures.end(); ++failure) {
    // A failure with an argument skips calls with a different argument and calls that pass none.
    if (failure->role != role || (failure->argument && failure->argument != argument)) continue;
    // Each matching entry counts down by one. The first entry to reach zero is removed and its
    // status returned, and entries after it in the list are not counted for this call.
    if (--failure->remaining == 0) {
      const SdkStatus status = failure->status;
      failures.erase(failure);
      return status;
    }
  }
  // A scripted failure wins over the handle check. Calls that pass no handle, such as
  // numberOfCameras and openCamera, are never rejected here.
  if (handle && *handle != openedHandle) return Defines::invalidHandle;
  return Defines::success;
}

void FakeCameraSdk::fillPicture(std::size_t index) {
  // Writes sensorWidth * sensorHeight 16-bit pixels, 48 pixels or 96 bytes with the default 8 by 6
  // sensor, so the buffer at index must be at least that large.
  auto* words16 = reinterpret_cast<std::uint16_t*>(sequence[index]);
  std::fill(words16, words16 + static_cast<std::size_t>(sensorWidth) * sensorHeight, pixelValue(index));
}

SdkStatus FakeCameraSdk::numberOfCameras(std::int32_t& count) {
  const SdkStatus status = record("numberOfCameras", "numberOfCameras");
  if (status == Defines::success) count = cameraCount;
  return status;
}

SdkStatus FakeCameraSdk::cameraList(std::uint8_t* list, std::uint32_t size) {
  // Checked before recording, so the text reflects the list as the caller passed it in.
  const bool zeroed = std::all_of(list, list + size, [](std::uint8_t byte) { return byte == 0; });
  const SdkStatus status =
      record("cameraList", "cameraList(" + std::to_string(size) + (zeroed ? ", zeroed)" : ", not zeroed)"));
  // A list too small for one record is left untouched, yet the status is still returned as it came
  // from record.
  if (status != Defines::success || size < Defines::cameraListSize) return status;
  Defines::writeUint32(list, Defines::cameraListCountOffset, 1);
  Defines::writeUint32(list, Defines::cameraRecordOffset + Defines::cameraRecordCameraIdOffset, 1);
  Defines::writeUint32(list, Defines::cameraRecordOffset + Defines::cameraRecordDeviceIdOffset, deviceId);
  return status;
}

SdkStatus FakeCameraSdk::openCamera(CameraHandle& handle) {
  // The text shows the handle value passed in, before it is replaced with openedHandle.
  const SdkStatus status = record("openCamera", "openCamera(" + hex(handle) + ")");
  if (status == Defines::success) handle = openedHandle;
  return status;
}

SdkStatus FakeCameraSdk::closeCamera(CameraHandle handle) { return record("closeCamera", "closeCamera", {}, handle); }

SdkStatus FakeCameraSdk::cameraInformation(CameraHandle handle, std::uint8_t* record_, std::uint32_t size) {
  const SdkStatus status = record("cameraInformation", "cameraInformation(" + std::to_string(size) + ")", {}, handle);
  // Only the single type byte is written, and only if that offset lies inside the record.
  if (status == Defines::success && size > Defines::cameraTypeOffset) {
    record_[Defines::cameraTypeOffset] = static_cast<std::uint8_t>(typeCharacter);
  }
  return status;
}

SdkStatus FakeCameraSdk::deviceInformation(CameraHandle handle, std::uint32_t command, std::uint8_t* record_,
                                           std::uint32_t size) {
  const SdkStatus status = record(
      "deviceInformation", "deviceInformation(" + hex(command) + ", " + std::to_string(size) + ")", command, handle);
  if (status == Defines::success && size >= Defines::deviceInformationSize) {
    Defines::writeUint32(record_, Defines::firmwareVersionOffset, firmwareVersion);
    Defines::writeUint16(record_, Defines::temperatureOffset, temperatureWord);
  }
  return status;
}

SdkStatus FakeCameraSdk::sensorInformation(CameraHandle handle, std::uint8_t* record_, std::uint32_t size) {
  const SdkStatus status = record("sensorInformation", "sensorInformation(" + std::to_string(size) + ")", {}, handle);
  // The size must reach the end of the height word, the last field written.
  if (status == Defines::success && size >= Defines::sensorMaxHeightOffset + 4) {
    Defines::writeUint32(record_, Defines::sensorMaxWidthOffset, sensorWidth);
    Defines::writeUint32(record_, Defines::sensorMaxHeightOffset, sensorHeight);
  }
  return status;
}

SdkStatus FakeCameraSdk::pixelClock(CameraHandle handle, std::uint32_t command, void* value, std::uint32_t size) {
  return record("pixelClock", valueCallText("pixelClock", command, value, size), command, handle);
}

SdkStatus FakeCameraSdk::displayMode(CameraHandle handle, std::int32_t mode) {
  return record("displayMode", "displayMode(" + std::to_string(mode) + ")", mode, handle);
}

SdkStatus FakeCameraSdk::colourMode(CameraHandle handle, std::int32_t mode) {
  return record("colourMode", "colourMode(" + std::to_string(mode) + ")", mode, handle);
}

SdkStatus FakeCameraSdk::colourConverter(CameraHandle handle, std::int32_t colourMode, std::int32_t conversion) {
  return record("colourConverter",
                "colourConverter(" + std::to_string(colourMode) + ", " + std::to_string(conversion) + ")", colourMode,
                handle);
}

SdkStatus FakeCameraSdk::triggerMode(CameraHandle handle, std::int32_t mode) {
  // Casting to unsigned shows negative modes in two's complement, so -1 appears as 0xffffffff.
  return record("triggerMode", "triggerMode(" + hex(static_cast<std::uint32_t>(mode)) + ")", mode, handle);
}

SdkStatus FakeCameraSdk::io(CameraHandle handle, std::uint32_t command, void* record_, std::uint32_t size) {
  auto* bytes = static_cast<std::uint8_t*>(record_);
  std::string text = "io(" + std::to_string(command) + ", ";
  // Decoding the GPIO fields needs at least 16 bytes; a smaller record shows only the command and
  // size.
  if (command == Defines::ioConfigureGpio && size >= 16) {
    text += "gpio " + std::to_string(Defines::readUint32(bytes, Defines::gpioNumberOffset)) + ", configuration " +
            hex(Defines::readUint32(bytes, Defines::gpioConfigurationOffset)) + ", parameter " +
            std::to_string(Defines::readUint32(bytes, Defines::gpioParameterOffset)) + ", ";
  } else if (command == Defines::ioSetFlashMode || command == Defines::ioSetFlashParameters ||
             command == Defines::ioApplyGlobalFlashParameters) {
    text += words(bytes, size) + ", ";
  }
  text += std::to_string(size) + ")";
  const SdkStatus status = record("io", text, command, handle);
  // Get commands write their answer only after a successful call; set commands change no state
  // here.
  if (status != Defines::success) return status;
  if (command == Defines::ioGetFlashMode && size >= 4)
    Defines::writeUint32(bytes, 0, Defines::flashModeLowActiveTrigger);
  if (command == Defines::ioGetGlobalFlashParameters && size >= 8) {
    Defines::writeUint32(bytes, 0, globalFlashParameters[0]);
    Defines::writeUint32(bytes, 4, globalFlashParameters[1]);
  }
  return status;
}

SdkStatus FakeCameraSdk::mirroring(CameraHandle handle, std::int32_t effect, std::int32_t enable,
                                   std::int32_t reserved) {
  return record("mirroring",
                "mirroring(" + hex(static_cast<std::uint32_t>(effect)) + ", " + std::to_string(enable) + ", " +
                    std::to_string(reserved) + ")",
                effect, handle);
}

SdkStatus FakeCameraSdk::blackLevel(CameraHandle handle, std::uint32_t command, void* value, std::uint32_t size) {
  return record("blackLevel", valueCallText("blackLevel", command, value, size), command, handle);
}

SdkStatus FakeCameraSdk::gamma(CameraHandle handle, std::int32_t mode) {
  return record("gamma", "gamma(" + std::to_string(mode) + ")", mode, handle);
}

SdkStatus FakeCameraSdk::hotPixels(CameraHandle handle, std::uint32_t mode, void* buffer, std::uint32_t size) {
  // A null buffer is marked in the text, because the count query may be made without one.
  const std::string text =
      "hotPixels(" + hex(mode) + ", " + (buffer == nullptr ? "null, " : "") + std::to_string(size) + ")";
  const SdkStatus status = record("hotPixels", text, mode, handle);
  if (status != Defines::success) return status;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  if (mode == Defines::hotPixelCameraListCount && size >= 4) {
    Defines::writeUint32(bytes, 0, static_cast<std::uint32_t>(cameraHotPixels.size()));
  }
  if (mode == Defines::hotPixelCameraList) {
    // The list is a 16-bit count followed by one {x, y} pair of 16-bit values per pixel. Two
    // pixels {3, 4} and {5, 6} need 10 bytes: count 2 at 0, then 3, 4, 5 and 6 at offsets 2, 4, 6
    // and 8.
    const std::size_t needed = 4 * cameraHotPixels.size() + 2;
    // A too small buffer fails here even though the call was already logged as successful.
    if (size < needed) return Defines::invalidParameter;
    // hotPixelListCount replaces only the leading count; the entries written always number
    // cameraHotPixels.size().
    Defines::writeUint16(bytes, 0, hotPixelListCount.value_or(static_cast<std::uint16_t>(cameraHotPixels.size())));
    for (std::size_t i = 0; i < cameraHotPixels.size(); ++i) {
      Defines::writeUint16(bytes, 2 + 4 * i, cameraHotPixels[i].first);
      Defines::writeUint16(bytes, 4 + 4 * i, cameraHotPixels[i].second);
    }
  }
  return status;
}

SdkStatus FakeCameraSdk::setUserBuffer(CameraHandle handle, std::int32_t width, std::int32_t height,
                                       std::int32_t bitsPerPixel, std::uint8_t* buffer, std::int32_t& id) {
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 19 / 8;
  // Logged before recording, so buffers from failed calls are listed too. The fill check covers
  // width * height * 19 / 8 bytes, rounded down.
  handed.push_back(HandedBuffer{buffer, std::all_of(buffer, buffer + bytes, [](std::uint8_t b) { return b == 0x7F; })});
  // Picks the lowest positive id not in use: with ids 1 and 2 held it gives 3, and after id 1 is
  // freed it gives 1 again.
  std::int32_t freeId = 1;
  while (memories.count(freeId) != 0) ++freeId;
  const SdkStatus status =
      record("setUserBuffer",
             "setUserBuffer(" + std::to_string(width) + ", " + std::to_string(height) + ", " +
                 std::to_string(bitsPerPixel) + ") -> " + std::to_string(freeId + sequenceIdOffset),
             {}, handle);
  if (status != Defines::success) return status;
  memories[freeId] = buffer;
  // memories keys ids without the offset; callers see id plus sequenceIdOffset, and freeBuffer
  // subtracts it again.
  id = freeId + sequenceIdOffset;
  return status;
}

SdkStatus FakeCameraSdk::addToSequence(CameraHandle handle, std::uint8_t* buffer, std::int32_t id) {
  const SdkStatus status = record("addToSequence", "addToSequence(" + std::to_string(id) + ")", {}, handle);
  // The id is only logged; the buffer's position in sequence decides which picture it receives.
  if (status == Defines::success) sequence.push_back(buffer);
  return status;
}

SdkStatus FakeCameraSdk::clearSequence(CameraHandle handle) {
  const SdkStatus status = record("clearSequence", "clearSequence", {}, handle);
  if (status == Defines::success) {
    sequence.clear();
    // With the sequence empty, no earlier fill count may point into it.
    filled = 0;
  }
  return status;
}

SdkStatus FakeCameraSdk::freeBuffer(CameraHandle handle, std::uint8_t* buffer, std::int32_t id) {
  const SdkStatus status = record("freeBuffer", "freeBuffer(" + std::to_string(id) + ")", {}, handle);
  if (status != Defines::success) return status;
  // The id is mapped back by removing the offset, and the pointer must be the one registered under
  // it; otherwise the call fails after being logged as successful.
  const auto memory = memories.find(id - sequenceIdOffset);
  if (memory == memories.end() || memory->second != buffer) return Defines::invalidParameter;
  memories.erase(memory);
  return status;
}

SdkStatus FakeCameraSdk::initImageQueue(CameraHandle handle, std::int32_t mode) {
  return record("initImageQueue", "initImageQueue(" + std::to_string(mode) + ")", mode, handle);
}

SdkStatus FakeCameraSdk::exitImageQueue(CameraHandle handle) {
  // Cleared before recording, so even a failing exit drops a queued image.
  queuedImage.reset();
  return record("exitImageQueue", "exitImageQueue", {}, handle);
}

SdkStatus FakeCameraSdk::startCapture(CameraHandle handle, std::int32_t wait) {
  const SdkStatus status = record("startCapture", "startCapture(" + std::to_string(wait) + ")", wait, handle);
  if (status == Defines::success) running = true;
  return status;
}

SdkStatus FakeCameraSdk::stopCapture(CameraHandle handle, std::int32_t wait) {
  const SdkStatus status = record("stopCapture", "stopCapture(" + std::to_string(wait) + ")", wait, handle);
  // Pictures arrive only when a capture was running; stopping an idle capture succeeds and fills
  // nothing.
  if (status == Defines::success && running) {
    running = false;
    // With 4 buffers, imagesArriving of 2 fills buffers 0 and 1, while 6 or no value fills all 4.
    filled = std::min(imagesArriving.value_or(sequence.size()), sequence.size());
    for (std::size_t i = 0; i < filled; ++i) fillPicture(i);
  }
  return status;
}

SdkStatus FakeCameraSdk::softwareTrigger(CameraHandle handle) {
  const SdkStatus status = record("softwareTrigger", "softwareTrigger", {}, handle);
  // A trigger without a running capture or without buffers succeeds but delivers nothing.
  if (status == Defines::success && running && !sequence.empty()) {
    fillPicture(0);
    filled = 1;
    queuedImage = 1;
  }
  return status;
}

SdkStatus FakeCameraSdk::waitForImage(CameraHandle handle, std::uint32_t timeoutMs, std::uint8_t*& buffer,
                                      std::int32_t& imageId) {
  SdkStatus status = record("waitForImage", "waitForImage(" + std::to_string(timeoutMs) + ")", {}, handle);
  if (status != Defines::success) return status;
  // Without a queued image the result is timedOut at once, whatever timeoutMs is.
  if (!queuedImage) return Defines::timedOut;
  imageId = *queuedImage;
  buffer = sequence[0];
  // The image is handed out once; a second wait without a new trigger times out.
  queuedImage.reset();
  return status;
}

SdkStatus FakeCameraSdk::unlockBuffer(CameraHandle handle, std::int32_t imageId, std::uint8_t* buffer) {
  return record("unlockBuffer",
                "unlockBuffer(" + std::to_string(imageId) + ", " + (buffer == nullptr ? "null" : "buffer") + ")", {},
                handle);
}

SdkStatus FakeCameraSdk::captureStatus(CameraHandle handle, std::uint32_t command, void* record_, std::uint32_t size) {
  const SdkStatus status = record(
      "captureStatus", "captureStatus(" + std::to_string(command) + ", " + std::to_string(size) + ")", command, handle);
  if (status != Defines::success || size < Defines::captureStatusSize) return status;
  auto* bytes = static_cast<std::uint8_t*>(record_);
  for (std::size_t i = 0; i < captureCounters.size(); ++i) {
    // The counters are written as consecutive 32-bit words from the counters offset.
    Defines::writeUint32(bytes, Defines::captureStatusCountersOffset + 4 * i, captureCounters[i]);
  }
  return status;
}

SdkStatus FakeCameraSdk::currentBuffer(CameraHandle handle, std::int32_t& number, std::uint8_t*& current,
                                       std::uint8_t*& last) {
  const SdkStatus status = record("currentBuffer", "currentBuffer", {}, handle);
  if (status != Defines::success) return status;
  number = static_cast<std::int32_t>(filled);
  // With 3 buffers and 3 filled, last is buffer 2 and current wraps to buffer 0. With none filled,
  // last is null and current is buffer 0.
  last = filled == 0 ? nullptr : sequence[filled - 1];
  current = sequence.empty() ? nullptr : sequence[filled % sequence.size()];
  return status;
}

SdkStatus FakeCameraSdk::exposure(CameraHandle handle, std::uint32_t command, void* value, std::uint32_t size) {
  std::string text = "exposure(" + std::to_string(command) + ", ";
  // The size decides how the value is read: 8 bytes as milliseconds, giving "exposure(3,
  // 12.500000, 8)", and 4 bytes as an integer mode. Any other size logs no value between the
  // commas.
  if (size == sizeof(double)) {
    double milliseconds = 0;
    std::memcpy(&milliseconds, value, sizeof milliseconds);
    char formatted[64];
    std::snprintf(formatted, sizeof formatted, "%f", milliseconds);
    text += formatted;
  } else if (size == sizeof(std::int32_t)) {
    std::int32_t mode = 0;
    std::memcpy(&mode, value, sizeof mode);
    text += std::to_string(mode);
  }
  return record("exposure", text + ", " + std::to_string(size) + ")", command, handle);
}

SdkStatus FakeCameraSdk::hardwareGain(CameraHandle handle, std::int32_t master, std::int32_t red, std::int32_t green,
                                      std::int32_t blue) {
  return record("hardwareGain",
                "hardwareGain(" + std::to_string(master) + ", " + std::to_string(red) + ", " + std::to_string(green) +
                    ", " + std::to_string(blue) + ")",
                master, handle);
}

SdkStatus FakeCameraSdk::gainBoost(CameraHandle handle, std::int32_t mode) {
  return record("gainBoost", "gainBoost(" + std::to_string(mode) + ")", mode, handle);
}

}  // namespace Ondara::LibHal::Testing
