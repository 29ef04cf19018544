/*
 * Simulates a camera driver behind status-returning SDK-style calls. Each call takes the mutex,
 * checks the handle through checkHandle, validates its record and updates shared state: sensor
 * settings, buffers, the capture sequence, the image queue and the status counters. A flash or
 * software trigger reserves the next sequence buffer under the lock in expose and records the
 * frame in owed. draw then renders without the lock, and store copies the picture into its buffer
 * and erases the frame from owed, so whichever thread stores a frame first wins. Flashes from
 * flashListener are queued in readOuts for readOutThread, and the condition variable changed wakes
 * threads in waitForImage and waitForReadOut.
 */
#include "sim/SimulatedCamera.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace Ondara::Sim {

using Defines = LibHal::CameraSdkDefines;
using LibHal::CameraHandle;
using LibHal::SdkStatus;

namespace {

// Positions in counters; captureStatus writes counters[i] at 4 * i past its counters offset, so
// these indices fix where each count lands in the status record.
constexpr std::size_t triggerWithoutCapture = 0;
constexpr std::size_t pictureOverwritten = 1;
constexpr std::size_t pictureNotRendered = 2;

// The upper limit depends on long-exposure mode: 5000 ms is rejected until exposureLongMode has
// been set to a non-zero value, and then accepted up to 30000 ms.
constexpr double shortestExposureMs = 0.01;
constexpr double longestExposureMs = 1000.0;
constexpr double longestLongExposureMs = 30000.0;
// Both ends are inclusive: 5 and 50 MHz are accepted, while 4 and 51 are rejected.
constexpr std::uint32_t slowestPixelClockMhz = 5;
constexpr std::uint32_t fastestPixelClockMhz = 50;

// Copied into the camera information record without its terminating character, and the rest of
// that record is zero-filled.
constexpr char serialNumber[] = "4103512345";

// True when a caller's byte count covers the bytes a record needs; the uint32 size is compared
// after widening to size_t.
bool fits(std::uint32_t size, std::size_t needed) { return size >= needed; }

}  // namespace

// The read-out thread is started in the body, after every member initialiser has run, so
// readOutPictures never sees a half-built camera.
SimulatedCamera::SimulatedCamera(FrameRenderer renderer, SimulatedCameraSettings settings)
    : frames(std::move(renderer)), settings(settings) {
  readOutThread = LibUtils::OwnedThread([this](const LibUtils::StopToken& token) { readOutPictures(token); });
}

// Queues the flash for the read-out thread rather than rendering it, so the flash source returns
// without waiting; onFlash is the variant that renders on the caller's thread.
FlashListener SimulatedCamera::flashListener() {
  return [this](const FlashEvent& flash) { queueReadOut(flash); };
}

// Returns a copy taken under the lock, so it never reflects a half-applied change.
SensorSettings SimulatedCamera::sensorSettings() const {
  const Lock lock(mutex);
  return sensor;
}

std::uint64_t SimulatedCamera::framesTaken() const {
  const Lock lock(mutex);
  return frameCount;
}

// An index past the counters yields 0 rather than throwing.
std::uint32_t SimulatedCamera::statusCounter(std::size_t index) const {
  const Lock lock(mutex);
  return index < counters.size() ? counters[index] : 0;
}

// ---------------------------------------------------------------------------------------------
// Pictures

void SimulatedCamera::onFlash(const FlashEvent& flash) {
  // The exposure is taken under the lock, and rendering happens after the lock is released, so
  // other SDK calls are not blocked while a picture is drawn.
  std::optional<Exposure> exposure;
  {
    const Lock lock(mutex);
    exposure = exposeToFlash(lock, flash);
  }
  if (exposure) draw(*exposure);
}

// Only the frame number is queued; the exposure itself stays in owed until a thread stores it. The
// token is notified after the camera's lock is released, which keeps the lock order described in
// readOutPictures.
void SimulatedCamera::queueReadOut(const FlashEvent& flash) {
  {
    const Lock lock(mutex);
    const auto exposure = exposeToFlash(lock, flash);
    if (!exposure) return;
    readOuts.push_back(exposure->frameNumber);
  }
  readOutThread.token().notify();
}

void SimulatedCamera::readOutPictures(const LibUtils::StopToken& token) {
  // The token's lock is taken before the camera's (the wait checks its predicate under it), never
  // the other way round.
  for (;;) {
    // The wait has no deadline and ends either when a read-out is queued or when a stop is
    // requested.
    token.waitUntil(std::chrono::steady_clock::time_point::max(), [this] {
      const Lock lock(mutex);
      return !readOuts.empty();
    });
    if (token.stopRequested()) return;
    // Empty when the queued frame was already stored or invalidated, for example by stopCapture or
    // clearSequence.
    const std::optional<Exposure> next = nextReadOut();
    if (!next) continue;
    // The hook runs without the camera's lock held, so other threads can store or invalidate this
    // frame meanwhile.
    if (settings.beforeReadOut) settings.beforeReadOut();
    // Nobody waits for a picture once the camera goes, and a waiting stop may have stored this
    // one meanwhile: seconds of rendering saved either way.
    if (token.stopRequested()) return;
    // Checked again because stopCapture may have drawn and stored this frame while the hook ran.
    if (owes(next->frameNumber)) draw(*next);
  }
}

// The front entry is popped even when its frame is no longer owed, so stale numbers drain from the
// queue. The returned value is a copy of the owed exposure.
std::optional<SimulatedCamera::Exposure> SimulatedCamera::nextReadOut() {
  const Lock lock(mutex);
  if (readOuts.empty()) return std::nullopt;
  const auto picture = owed.find(readOuts.front());
  readOuts.pop_front();
  if (picture == owed.end()) return std::nullopt;
  return picture->second;
}

bool SimulatedCamera::owes(std::uint64_t frameNumber) const {
  const Lock lock(mutex);
  return owed.count(frameNumber) != 0;
}

// A flash that arrives while the camera is not armed for a hardware trigger is counted once here
// as a trigger without capture and takes no buffer.
std::optional<SimulatedCamera::Exposure> SimulatedCamera::exposeToFlash(const Lock& lock, const FlashEvent& flash) {
  if (!waitsForHardwareTrigger(lock)) {
    ++counters[triggerWithoutCapture];
    return std::nullopt;
  }
  return expose(lock, flash);
}

// The unnamed Lock parameter requires the caller to hold the mutex. On the LE model, if io has
// never configured the trigger GPIO as the trigger input, every flash is refused even while
// capturing.
bool SimulatedCamera::waitsForHardwareTrigger(const Lock&) const {
  if (!opened || !capturing || trigger != Defines::hardwareTriggerMode) return false;
  // The LE model takes its trigger through its first GPIO, which must be configured as the input.
  if (frames.model().camera.leModel) {
    const auto gpio = gpioConfiguration.find(Defines::triggerGpio);
    return gpio != gpioConfiguration.end() && gpio->second == Defines::gpioTriggerInput;
  }
  return true;
}

// A software-triggered picture, exposed without a flash, so draw renders it as a dark frame.
void SimulatedCamera::takeDarkPicture() {
  std::optional<Exposure> exposure;
  {
    const Lock lock(mutex);
    exposure = expose(lock, std::nullopt);
  }
  if (exposure) draw(*exposure);
}

// Runs without the lock held. A renderer exception leaves an empty picture, and store is still
// called so that the frame leaves owed and is counted as not rendered, rather than staying owed
// and holding back waitForReadOut.
void SimulatedCamera::draw(const Exposure& exposure) {
  cv::Mat picture;
  try {
    picture = exposure.flash ? frames.renderFlash(*exposure.flash, exposure.sensor, exposure.frameNumber)
                             : frames.renderDark(exposure.sensor, exposure.frameNumber);
  } catch (const std::exception&) {
    picture.release();  // counted as a picture not rendered when it is stored
  }
  store(exposure, picture);
}

// Buffers are taken round robin: with a three-buffer sequence, next runs 0, 1, 2 and then back to
// 0. The sensor settings are copied into the exposure, so changes made while it renders do not
// affect it. Every frame gets a fresh number from frameCount.
std::optional<SimulatedCamera::Exposure> SimulatedCamera::expose(const Lock&, const std::optional<FlashEvent>& flash) {
  if (!opened || !capturing || sequence.empty()) {
    ++counters[triggerWithoutCapture];
    return std::nullopt;
  }
  const std::int32_t id = sequence[next];
  next = (next + 1) % sequence.size();
  const Exposure exposure{id, frameCount++, sensor, flash};
  owed.emplace(exposure.frameNumber, exposure);
  return exposure;
}

// The erase decides ownership: it returns 0 when another thread already stored the frame or when
// clearSequence, freeBuffer or closeCamera dropped it, and then nothing is written.
void SimulatedCamera::store(const Exposure& exposure, const cv::Mat& picture) {
  {
    const Lock lock(mutex);
    // Stored by another thread already, or meant for buffers that may be gone.
    if (owed.erase(exposure.frameNumber) == 0) return;
    // A frame whose buffer is gone but which is still owed is erased without being copied or
    // counted.
    const auto buffer = buffers.find(exposure.id);
    if (picture.empty()) {
      ++counters[pictureNotRendered];
    } else if (buffer != buffers.end()) {
      // The buffer is the driver's memory of width × height 16-bit words, row after row.
      std::memcpy(buffer->second.memory, picture.ptr(), picture.total() * picture.elemSize());
      // In a two-buffer sequence, the third picture lands in the first buffer again; unless
      // initImageQueue cleared the set in between, this counts one overwrite.
      if (!filledSinceArmed.insert(exposure.id).second) ++counters[pictureOverwritten];
      lastFilled = exposure.id;
      if (queueActive) queue.push_back(exposure.id);
    }
  }
  // Notified after the lock is released; this wakes waitForImage for the queued id and
  // waitForReadOut for the smaller owed count.
  changed.notify_all();
}

// Pictures still rendering find no owed entry afterwards, so store discards them.
void SimulatedCamera::invalidatePictures(const Lock&) {
  owed.clear();
  readOuts.clear();
  queue.clear();
}

// Callers write `if (const SdkStatus status = ...) return status;`, so any status that converts to
// true aborts them; the code relies on success converting to false.
SdkStatus SimulatedCamera::checkHandle(const Lock&, CameraHandle handle) const {
  return opened && handle == settings.handle ? Defines::success : Defines::invalidHandle;
}

// ---------------------------------------------------------------------------------------------
// Cameras and their information

SdkStatus SimulatedCamera::numberOfCameras(std::int32_t& count) {
  // Needs no lock: only settings is read.
  count = settings.cameraCount;
  return Defines::success;
}

// The count field always holds the full camera count, even when the buffer is too small for every
// record; records that would overrun are skipped, and the call still succeeds. With cameraCount 2
// and deviceId 7, the records hold camera ids 1 and 2 and device ids 7 and 8. A negative count is
// written as 0.
SdkStatus SimulatedCamera::cameraList(std::uint8_t* list, std::uint32_t size) {
  if (list == nullptr || !fits(size, Defines::cameraRecordOffset)) return Defines::invalidParameter;
  const auto cameras = static_cast<std::uint32_t>(std::max(settings.cameraCount, 0));
  Defines::writeUint32(list, Defines::cameraListCountOffset, cameras);
  for (std::uint32_t i = 0; i < cameras; ++i) {
    const std::size_t record = Defines::cameraRecordOffset + i * Defines::cameraRecordSize;
    if (!fits(size, record + Defines::cameraRecordSize)) break;
    Defines::writeUint32(list, record + Defines::cameraRecordCameraIdOffset, i + 1);
    Defines::writeUint32(list, record + Defines::cameraRecordDeviceIdOffset, settings.deviceId + i);
  }
  return Defines::success;
}

// On entry the handle must be the device id with deviceIdFlag set; on success it is replaced by
// the handle that every later call must pass. Opening resets the sensor settings, trigger mode and
// GPIO configuration, but not the pixel clock or the flash settings.
SdkStatus SimulatedCamera::openCamera(CameraHandle& handle) {
  const Lock lock(mutex);
  if (settings.cameraCount < 1 || handle != (settings.deviceId | Defines::deviceIdFlag)) return Defines::noCamera;
  if (opened) return Defines::alreadyOpen;
  opened = true;
  sensor = SensorSettings{};
  trigger = 0;
  gpioConfiguration.clear();
  handle = settings.handle;
  return Defines::success;
}

// Closing drops buffers, the sequence and all owed pictures, and the notify wakes any thread in
// waitForImage, whose predicate ends once queueActive is false.
SdkStatus SimulatedCamera::closeCamera(CameraHandle handle) {
  {
    const Lock lock(mutex);
    if (const SdkStatus status = checkHandle(lock, handle)) return status;
    opened = false;
    capturing = false;
    queueActive = false;
    buffers.clear();
    sequence.clear();
    filledSinceArmed.clear();
    lastFilled.reset();
    next = 0;
    invalidatePictures(lock);
  }
  changed.notify_all();
  return Defines::success;
}

SdkStatus SimulatedCamera::cameraInformation(CameraHandle handle, std::uint8_t* record, std::uint32_t size) {
  const Lock lock(mutex);
  if (const SdkStatus status = checkHandle(lock, handle)) return status;
  if (record == nullptr || !fits(size, Defines::cameraInformationSize)) return Defines::invalidParameter;
  std::fill(record, record + Defines::cameraInformationSize, std::uint8_t{0});
  std::memcpy(record, serialNumber, sizeof serialNumber - 1);
  // The type byte depends only on the renderer's model.
  record[Defines::cameraTypeOffset] =
      static_cast<std::uint8_t>(frames.model().camera.leModel ? Defines::leModelType : 'c');
  return Defines::success;
}

SdkStatus SimulatedCamera::deviceInformation(CameraHandle handle, std::uint32_t command, std::uint8_t* record,
                                             std::uint32_t size) {
  const Lock lock(mutex);
  if (const SdkStatus status = checkHandle(lock, handle)) return status;
  // Only one command is supported; any other command, a null record or a short record is rejected
  // before anything is written.
  if (command != Defines::deviceInformationCommand || record == nullptr ||
      !fits(size, Defines::deviceInformationSize)) {
    return Defines::invalidParameter;
  }
  std::fill(record, record + Defines::deviceInformationSize, std::uint8_t{0});
  Defines::writeUint32(record, Defines::firmwareVersionOffset, settings.firmwareVersion);
  // The configured temperature word is written as it stands, with no conversion.
  Defines::writeUint16(record, Defines::temperatureOffset, settings.temperatureWord);
  return Defines::success;
}

SdkStatus SimulatedCamera::sensorInformation(CameraHandle handle, std::uint8_t* record, std::uint32_t size) {
  const Lock lock(mutex);
  if (const SdkStatus status = checkHandle(lock, handle)) return status;
  if (record == nullptr || !fits(size, Defines::sensorInformationSize)) return Defines::invalidParameter;
  std::fill(record, record + Defines::sensorInformationSize, std::uint8_t{0});
  // The maximum sensor size comes from the renderer's model, and width and height are 32-bit
  // fields.
  Defines::writeUint32(record, Defines::sensorMaxWidthOffset, frames.model().camera.sensorWidth);
  Defines::writeUint32(record, Defines::sensorMaxHeightOffset, frames.model().camera.sensorHeight);
  return Defines::success;
}

// ---------------------------------------------------------------------------------------------
// Image format, triggering, I/O and corrections

SdkStatus SimulatedCamera::pixelClock(CameraHandle handle, std::uint32_t command, void* value, std::uint32_t size) {
  const Lock lock(mutex);
  if (const SdkStatus status = checkHandle(lock, handle)) return status;
  // Only setting is supported, and the value must be exactly one 32-bit word.
  if (command != Defines::pixelClockSet || value == nullptr || size != sizeof(std::uint32_t)) {
    return Defines::invalidParameter;
  }
  std::uint32_t megahertz = 0;
  std::memcpy(&megahertz, value, sizeof megahertz);
  if (megahertz < slowestPixelClockMhz || megahertz > fastestPixelClockMhz) return Defines::invalidParameter;
  pixelClockMhz = megahertz;
  return Defines::success;
}

SdkStatus SimulatedCamera::displayMode(CameraHandle handle, std::int32_t mode) {
  const Lock lock(mutex);
  if (const SdkStatus status = checkHandle(lock, handle)) return status;
  // Only the one supported mode is accepted; nothing is stored either way.
  return mode == Defines::captureDisplayMode ? Defines::success : Defines::invalidParameter;
}

SdkStatus SimulatedCamera::colourMode(CameraHandle handle, std::int32_t mode) {
  const Lock lock(mutex);
  if (const SdkStatus status = checkHandle(lock, handle)) return status;
  // A monochrome sensor read out at 12 bits.
  return mode == Defines::colourModeMono12 ? Defines::success : Defines::invalidParameter;
}

SdkStatus SimulatedCamera::colourConverter(CameraHandle handle, std::int32_t colourMode, std::int32_t) {
  const Lock lock(mutex);
  if (const SdkStatus status = checkHandle(lock, handle)) return status;
  // The converter mode argument is ignored; only the colour mode is checked.
  return colourMode == Defines::colourModeMono12 ? Defines::success : Defines::invalidParameter;
}

SdkStatus SimulatedCamera::triggerMode(CameraHandle handle, std::int32_t mode) {
  const Lock lock(mutex);
  if (const SdkStatus status = checkHandle(lock, handle)) return status;
  // Any mode is stored without checks; only hardwareTriggerMode makes flashes expose pictures.
  trigger = mode;
  return Defines::success;
}

SdkStatus SimulatedCamera::io(CameraHandle handle, std::uint32_t command, void* record, std::uint32_t size) {
  const Lock lock(mutex);
  if (const SdkStatus status = checkHandle(lock, handle)) return status;
  if (record == nullptr) return Defines::invalidParameter;
  auto* bytes = static_cast<std::uint8_t*>(record);
  switch (command) {
    case Defines::ioConfigureGpio: {
      if (!fits(size, Defines::gpioRecordSize)) return Defines::invalidParameter;
      const std::uint32_t gpio = Defines::readUint32(bytes, Defines::gpioNumberOffset);
      // Only the trigger and flash GPIOs can be configured, and the stored word is what
      // waitsForHardwareTrigger compares on the LE model.
      if (gpio != Defines::triggerGpio && gpio != Defines::flashGpio) return Defines::invalidParameter;
      gpioConfiguration[gpio] = Defines::readUint32(bytes, Defines::gpioConfigurationOffset);
      return Defines::success;
    }
    case Defines::ioSetFlashMode:
      if (size != 4) return Defines::invalidParameter;
      flashMode = Defines::readUint32(bytes, 0);
      return Defines::success;
    case Defines::ioGetFlashMode:
      if (size != 4) return Defines::invalidParameter;
      Defines::writeUint32(bytes, 0, flashMode);
      return Defines::success;
    case Defines::ioSetFlashParameters:
    case Defines::ioApplyGlobalFlashParameters:
      if (size != Defines::flashParametersSize) return Defines::invalidParameter;
      // The two words at offsets 0 and 4 are stored as given; the set and apply-global commands
      // behave the same.
      flashParameters = {Defines::readUint32(bytes, 0), Defines::readUint32(bytes, 4)};
      return Defines::success;
    case Defines::ioGetGlobalFlashParameters: {
      if (size != Defines::flashParametersSize) return Defines::invalidParameter;
      // The flash output spans the whole exposure, in microseconds.
      Defines::writeUint32(bytes, 0, 0);
      // The value is truncated to whole microseconds: an exposure of 12.5 ms reports 12500.
      Defines::writeUint32(bytes, 4, static_cast<std::uint32_t>(sensor.exposureMs * 1000.0));
      return Defines::success;
    }
    default: return Defines::invalidParameter;
  }
}

SdkStatus SimulatedCamera::mirroring(CameraHandle handle, std::int32_t effect, std::int32_t enable, std::int32_t) {
  const Lock lock(mutex);
  if (const SdkStatus status = checkHandle(lock, handle)) return status;
  // The flags live in the sensor settings, so each later exposure carries them into rendering.
  if (effect == Defines::mirrorLeftRight) {
    sensor.mirrorLeftRight = enable != 0;
  } else if (effect == Defines::mirrorUpDown) {
    sensor.mirrorUpDown = enable != 0;
  } else {
    return Defines::invalidParameter;
  }
  return Defines::success;
}

SdkStatus SimulatedCamera::blackLevel(CameraHandle handle, std::uint32_t command, void* value, std::uint32_t size) {
  const Lock lock(mutex);
  if (const SdkStatus status = checkHandle(lock, handle)) return status;
  // The simulated sensor keeps its dark offset whatever the black-level mode.
  return command == Defines::blackLevelSetMode && value != nullptr && size == 4 ? Defines::success
                                                                                : Defines::invalidParameter;
}

SdkStatus SimulatedCamera::gamma(CameraHandle handle, std::int32_t mode) {
  const Lock lock(mutex);
  if (const SdkStatus status = checkHandle(lock, handle)) return status;
  // Only gamma off is accepted.
  return mode == Defines::gammaOff ? Defines::success : Defines::invalidParameter;
}

std::pair<std::uint16_t, std::uint16_t> SimulatedCamera::reportedHotPixel(const FrameRenderer::HotPixel& pixel) const {
  // The instrument's driver maps a listed pixel to {width - x + 2, y} on the LE model and to
  // {x, height - y} otherwise; the camera lists its pixels so that this mapping lands on the
  // mirrored picture's pixel {width - 1 - x, y} or {x, height - 1 - y}.
  if (frames.model().camera.leModel) return {static_cast<std::uint16_t>(pixel.x + 3), pixel.y};
  // With height 100, a pixel at {10, 20} is listed as {10, 21}; the driver maps it to {10, 79},
  // which is 100 - 1 - 20. On the LE model with width 640, x 10 is listed as 13 and mapped to 640
  // - 13 + 2 = 629.
  return {pixel.x, static_cast<std::uint16_t>(pixel.y + 1)};
}

// Disabling correction ignores the buffer. The count mode writes a 32-bit count, while the list
// mode writes a 16-bit count and then a 16-bit x and y per pixel at 2 + 4i and 4 + 4i, so three
// pixels need 14 bytes.
SdkStatus SimulatedCamera::hotPixels(CameraHandle handle, std::uint32_t mode, void* buffer, std::uint32_t size) {
  const Lock lock(mutex);
  if (const SdkStatus status = checkHandle(lock, handle)) return status;
  const auto& list = frames.hotPixels();
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  switch (mode) {
    case Defines::hotPixelDisableCorrection: sensor.hotPixelCorrection = false; return Defines::success;
    case Defines::hotPixelCameraListCount:
      if (bytes == nullptr || size != 4) return Defines::invalidParameter;
      Defines::writeUint32(bytes, 0, static_cast<std::uint32_t>(list.size()));
      return Defines::success;
    case Defines::hotPixelCameraList:
      if (bytes == nullptr || !fits(size, 4 * list.size() + 2)) return Defines::invalidParameter;
      Defines::writeUint16(bytes, 0, static_cast<std::uint16_t>(list.size()));
      for (std::size_t i = 0; i < list.size(); ++i) {
        const auto reported = reportedHotPixel(list[i]);
        Defines::writeUint16(bytes, 2 + 4 * i, reported.first);
        Defines::writeUint16(bytes, 4 + 4 * i, reported.second);
      }
      return Defines::success;
    default: return Defines::invalidParameter;
  }
}

// ---------------------------------------------------------------------------------------------
// Image memories and the capture sequence

SdkStatus SimulatedCamera::setUserBuffer(CameraHandle handle, std::int32_t width, std::int32_t height,
                                         std::int32_t bitsPerPixel, std::uint8_t* buffer, std::int32_t& id) {
  // Buffers must match the renderer's frame size and bit depth, because store copies a whole
  // picture into them.
  const Lock lock(mutex);
  if (const SdkStatus status = checkHandle(lock, handle)) return status;
  if (buffer == nullptr || bitsPerPixel != Defines::bitsPerPixel || width != frames.width() ||
      height != frames.height()) {
    return Defines::invalidParameter;
  }
  // Takes the smallest unused id from 1: with ids 1 and 2 taken and 1 then freed, the next buffer
  // gets 1 again.
  std::int32_t freeId = 1;
  while (buffers.count(freeId) != 0) ++freeId;
  buffers[freeId] = Buffer{buffer, width, height};
  id = freeId;
  return Defines::success;
}

SdkStatus SimulatedCamera::addToSequence(CameraHandle handle, std::uint8_t* buffer, std::int32_t id) {
  const Lock lock(mutex);
  if (const SdkStatus status = checkHandle(lock, handle)) return status;
  const auto known = buffers.find(id);
  // Both the id and the memory pointer must match a buffer from setUserBuffer, and a buffer
  // already in the sequence is rejected.
  if (known == buffers.end() || known->second.memory != buffer ||
      std::find(sequence.begin(), sequence.end(), id) != sequence.end()) {
    return Defines::invalidParameter;
  }
  sequence.push_back(id);
  return Defines::success;
}

SdkStatus SimulatedCamera::clearSequence(CameraHandle handle) {
  const Lock lock(mutex);
  if (const SdkStatus status = checkHandle(lock, handle)) return status;
  // Also drops owed pictures and read-outs, so a render still in progress is discarded when it
  // comes to be stored.
  sequence.clear();
  next = 0;
  lastFilled.reset();
  filledSinceArmed.clear();
  invalidatePictures(lock);
  return Defines::success;
}

SdkStatus SimulatedCamera::freeBuffer(CameraHandle handle, std::uint8_t* buffer, std::int32_t id) {
  const Lock lock(mutex);
  if (const SdkStatus status = checkHandle(lock, handle)) return status;
  const auto known = buffers.find(id);
  if (known == buffers.end() || known->second.memory != buffer) return Defines::invalidParameter;
  buffers.erase(known);
  // Removing a buffer from the sequence restarts the rotation at its first entry. All owed
  // pictures are dropped, not only those meant for this buffer.
  if (const auto inSequence = std::find(sequence.begin(), sequence.end(), id); inSequence != sequence.end()) {
    sequence.erase(inSequence);
    next = 0;
  }
  if (lastFilled == id) lastFilled.reset();
  invalidatePictures(lock);
  return Defines::success;
}

SdkStatus SimulatedCamera::initImageQueue(CameraHandle handle, std::int32_t mode) {
  const Lock lock(mutex);
  if (const SdkStatus status = checkHandle(lock, handle)) return status;
  if (mode != Defines::imageQueueMode) return Defines::invalidParameter;
  // The queue can only be armed once a sequence exists. Clearing filledSinceArmed restarts
  // overwrite counting.
  if (sequence.empty()) return Defines::notReady;
  queueActive = true;
  queue.clear();
  filledSinceArmed.clear();
  return Defines::success;
}

SdkStatus SimulatedCamera::exitImageQueue(CameraHandle handle) {
  const Lock lock(mutex);
  if (const SdkStatus status = checkHandle(lock, handle)) return status;
  // Fails when the queue is not active, so a second exit reports notReady.
  if (!queueActive) return Defines::notReady;
  queueActive = false;
  queue.clear();
  return Defines::success;
}

// ---------------------------------------------------------------------------------------------
// Capture

SdkStatus SimulatedCamera::startCapture(CameraHandle handle, std::int32_t) {
  const Lock lock(mutex);
  if (const SdkStatus status = checkHandle(lock, handle)) return status;
  // Capture needs a sequence; the second argument is ignored.
  if (sequence.empty()) return Defines::notReady;
  capturing = true;
  return Defines::success;
}

// Clearing capturing first means expose refuses any new flash from here on. With doNotWait, owed
// pictures are left to the read-out thread. With a configured stalled-readout wait, the stop waits
// for that thread instead of drawing.
SdkStatus SimulatedCamera::stopCapture(CameraHandle handle, std::int32_t wait) {
  std::vector<Exposure> owedAtStop;
  {
    Lock lock(mutex);
    if (const SdkStatus status = checkHandle(lock, handle)) return status;
    capturing = false;
    if (wait == Defines::doNotWait) return Defines::success;
    if (settings.stalledReadoutWait) {
      waitForReadOut(lock, *settings.stalledReadoutWait);
      return Defines::success;
    }
    // With the capture stopped no flash takes a buffer any more: these are all the pictures the
    // stop must store, and the read-out thread starts none of them from now on. Drawing them here
    // rather than waiting for that thread keeps the stop free of any time limit a slow machine
    // could outlast, and ends it as soon as the pictures are there.
    for (const auto& picture : owed) owedAtStop.push_back(picture.second);
    readOuts.clear();
  }
  for (const Exposure& exposure : owedAtStop) {
    // Checked again because the read-out thread may store a picture it took before readOuts was
    // cleared.
    if (owes(exposure.frameNumber)) draw(exposure);
  }
  return Defines::success;
}

// Each time a picture is stored the wait restarts with the new owed count, and it returns when
// owed is empty or when stalledWait passes with no store. With three owed pictures and 100 ms,
// each store within 100 ms extends the wait, while a render that takes longer ends it with
// pictures still owed.
void SimulatedCamera::waitForReadOut(Lock& lock, std::chrono::milliseconds stalledWait) {
  for (std::size_t pending = owed.size(); pending != 0; pending = owed.size()) {
    if (!changed.wait_for(lock, stalledWait, [&] { return owed.size() < pending; })) return;
  }
}

// The lock is released before takeDarkPicture takes it again; a stop in between is caught by
// expose, which counts the trigger, while this call still reports success.
SdkStatus SimulatedCamera::softwareTrigger(CameraHandle handle) {
  {
    const Lock lock(mutex);
    if (const SdkStatus status = checkHandle(lock, handle)) return status;
    if (!capturing) {
      ++counters[triggerWithoutCapture];
      return Defines::notReady;
    }
  }
  takeDarkPicture();
  return Defines::success;
}

SdkStatus SimulatedCamera::waitForImage(CameraHandle handle, std::uint32_t timeoutMs, std::uint8_t*& buffer,
                                        std::int32_t& imageId) {
  Lock lock(mutex);
  if (const SdkStatus status = checkHandle(lock, handle)) return status;
  if (!queueActive) return Defines::notReady;
  // The caller's timeout is capped by longestImageWait: a 60000 ms request with a 5000 ms cap
  // waits at most 5000 ms.
  const auto wait =
      std::min<std::chrono::milliseconds>(std::chrono::milliseconds(timeoutMs), settings.longestImageWait);
  // Wakes early when a picture is queued or when exitImageQueue or closeCamera clears queueActive;
  // if the queue is still empty afterwards, the call times out.
  changed.wait_for(lock, wait, [this] { return !queue.empty() || !queueActive; });
  if (queue.empty()) return Defines::timedOut;
  imageId = queue.front();
  queue.pop_front();
  buffer = buffers.at(imageId).memory;
  return Defines::success;
}

SdkStatus SimulatedCamera::unlockBuffer(CameraHandle handle, std::int32_t imageId, std::uint8_t*) {
  const Lock lock(mutex);
  if (const SdkStatus status = checkHandle(lock, handle)) return status;
  // Only checks that the id names a known buffer; no lock state is kept.
  return buffers.count(imageId) != 0 ? Defines::success : Defines::invalidParameter;
}

SdkStatus SimulatedCamera::captureStatus(CameraHandle handle, std::uint32_t command, void* record, std::uint32_t size) {
  const Lock lock(mutex);
  if (const SdkStatus status = checkHandle(lock, handle)) return status;
  if (command != Defines::captureStatusRead || record == nullptr || !fits(size, Defines::captureStatusSize)) {
    return Defines::invalidParameter;
  }
  auto* bytes = static_cast<std::uint8_t*>(record);
  std::fill(bytes, bytes + Defines::captureStatusSize, std::uint8_t{0});
  // Each counter is written as a 32-bit word at 4 * i past the counters offset, and the rest of
  // the record is zeroed.
  for (std::size_t i = 0; i < counters.size(); ++i) {
    Defines::writeUint32(bytes, Defines::captureStatusCountersOffset + 4 * i, counters[i]);
  }
  return Defines::success;
}

SdkStatus SimulatedCamera::currentBuffer(CameraHandle handle, std::int32_t& number, std::uint8_t*& current,
                                         std::uint8_t*& last) {
  const Lock lock(mutex);
  if (const SdkStatus status = checkHandle(lock, handle)) return status;
  number = 0;
  last = nullptr;
  // current is the buffer the next exposure will fill, and it is null when there is no sequence.
  current = sequence.empty() ? nullptr : buffers.at(sequence[next]).memory;
  if (lastFilled) {
    const auto position = std::find(sequence.begin(), sequence.end(), *lastFilled);
    // number is the 1-based position of the last filled buffer in the sequence: if it sits in the
    // second slot, number is 2.
    number = static_cast<std::int32_t>(position - sequence.begin()) + 1;
    last = buffers.at(*lastFilled).memory;
  }
  return Defines::success;
}

// ---------------------------------------------------------------------------------------------
// Exposure and gain

SdkStatus SimulatedCamera::exposure(CameraHandle handle, std::uint32_t command, void* value, std::uint32_t size) {
  const Lock lock(mutex);
  if (const SdkStatus status = checkHandle(lock, handle)) return status;
  if (value == nullptr) return Defines::invalidParameter;
  // Long mode must be set before a long exposure, because exposureSet checks against the limit in
  // force at that time.
  if (command == Defines::exposureLongMode && size == sizeof(std::int32_t)) {
    std::int32_t mode = 0;
    std::memcpy(&mode, value, sizeof mode);
    longExposure = mode != 0;
    return Defines::success;
  }
  if (command == Defines::exposureSet && size == sizeof(double)) {
    double milliseconds = 0;
    std::memcpy(&milliseconds, value, sizeof milliseconds);
    const double longest = longExposure ? longestLongExposureMs : longestExposureMs;
    // The negated comparison also rejects NaN, which fails both bounds.
    if (!(milliseconds >= shortestExposureMs && milliseconds <= longest)) return Defines::invalidParameter;
    sensor.exposureMs = milliseconds;
    return Defines::success;
  }
  return Defines::invalidParameter;
}

SdkStatus SimulatedCamera::hardwareGain(CameraHandle handle, std::int32_t master, std::int32_t red, std::int32_t green,
                                        std::int32_t blue) {
  const Lock lock(mutex);
  if (const SdkStatus status = checkHandle(lock, handle)) return status;
  // The master gain must lie in 0 to maximumHardwareGain; the colour gains may also be
  // gainUnchanged, but only the master gain is stored.
  const auto valid = [](std::int32_t gain) { return gain >= 0 && gain <= Defines::maximumHardwareGain; };
  const auto unchangedOrValid = [&](std::int32_t gain) { return gain == Defines::gainUnchanged || valid(gain); };
  if (!valid(master) || !unchangedOrValid(red) || !unchangedOrValid(green) || !unchangedOrValid(blue)) {
    return Defines::invalidParameter;
  }
  sensor.gain = master;
  return Defines::success;
}

SdkStatus SimulatedCamera::gainBoost(CameraHandle handle, std::int32_t mode) {
  const Lock lock(mutex);
  if (const SdkStatus status = checkHandle(lock, handle)) return status;
  // Only 0 and 1 are accepted, and 1 turns the boost on.
  if (mode != 0 && mode != 1) return Defines::invalidParameter;
  sensor.gainBoost = mode == 1;
  return Defines::success;
}

}  // namespace Ondara::Sim
