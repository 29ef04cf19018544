/*
 * Drives one camera through an ICameraSdk. init opens the single detected camera once, configures
 * it by model and reads the sensor size. The later calls depend on what init leaves behind: the
 * handle, `leModel`, `width` and `height`. expectImages allocates user buffers, registers them as
 * a numbered sequence and starts a hardware-triggered capture. collectImages then stops it, checks
 * that the last buffer was reached and converts each buffer into a float Image. acquireImage does
 * the same for one buffer with a software trigger. setGain only stores the gain; setExposure is
 * what sends it to the camera.
 */
#include "hal/CameraControl.h"

#include "hal/NoCameraSdk.h"

#include <libutils/ChannelLogger.h>
#include <libutils/Text.h>

#include <opencv2/core.hpp>

#include <array>

namespace Ondara::LibHal {

namespace Log = LibUtils::Log;
using Defines = CameraSdkDefines;
using ImageProcessing::Image;
using ImageProcessing::Point;

namespace {

// Every message of this file goes to the camera log channel.
const Log::ChannelLogger logger{&Log::log, Log::camera};

constexpr const wchar_t* notReady = L"Camera not ready";
constexpr const wchar_t* stopFailed = L"Failed to Stop, error code live video: ";

/// A failure text with the SDK's code appended.
tl::unexpected<std::wstring> failed(const std::wstring& text, SdkStatus status) {
  // For example, the text "Cannot stop live video, error returned: " with status 3 becomes "Cannot
  // stop live video, error returned: 3".
  return tl::make_unexpected(text + std::to_wstring(status));
}

tl::unexpected<std::wstring> failed(const wchar_t* text) { return tl::make_unexpected(std::wstring(text)); }

}  // namespace

// On this platform the SDK finds no camera, so init fails in openCamera and the object stays
// unopened.
CameraControl::CameraControl() : CameraControl(std::make_unique<NoCameraSdk>()) {}

CameraControl::CameraControl(std::unique_ptr<ICameraSdk> sdk) : sdk(std::move(sdk)) {
  logger(L"Creating the cameraControl", Log::debug);
}

CameraControl::~CameraControl() {
  logger(L"killing cameraControl", Log::debug);
  // `opened` is set only after the SDK opened the handle. A failed open leaves the handle
  // allocated but never closed here.
  if (opened) {
    releaseImageBuffers();
    sdk->closeCamera(*handle);
  }
}

// ---------------------------------------------------------------------------------------------
// init

tl::expected<void, std::wstring> CameraControl::init(const LibKelvoController::CameraTimings& timings) {
  // After a successful init, later calls return at once and ignore the new timings.
  if (initialised) {
    logger(L"Camera already initialized", Log::info);
    return {};
  }
  logger(L"Initilizing camera", Log::info);
  // A camera opened by an earlier init that failed later stays open: configure it again rather
  // than opening it a second time.
  if (!opened) {
    if (auto opening = openCamera(); !opening) return opening;
  }
  // When configuration fails, `opened` stays true and `initialised` stays false, so the next init
  // skips the open and reconfigures.
  if (auto configuring = configureCamera(timings); !configuring) return configuring;
  initialised = true;
  return {};
}

CameraControl::Result CameraControl::openCamera() {
  std::int32_t count = 0;
  if (sdk->numberOfCameras(count) != Defines::success) return failed(L"Failed to get the number of cameras");
  // Zero cameras and two or more cameras both fail here. With two, the text is "2 camera detected
  // there should be just one".
  if (count != 1) return tl::make_unexpected(std::to_wstring(count) + L" camera detected there should be just one");

  std::array<std::uint8_t, Defines::cameraListSize> list{};
  if (sdk->cameraList(list.data(), static_cast<std::uint32_t>(list.size())) != Defines::success) {
    return failed(L"Failed to get the camera list");
  }
  // The device id is read from the first record of the list. Only one record can matter here,
  // because the count is 1.
  const std::uint32_t deviceId =
      Defines::readUint32(list.data(), Defines::cameraRecordOffset + Defines::cameraRecordDeviceIdOffset);

  // The handle exists from here on even if openCamera fails. Methods that dereference it are
  // reached only after init succeeded, apart from the destructor, which needs `opened`.
  handle = std::make_unique<std::uint32_t>(deviceId | Defines::deviceIdFlag);
  if (sdk->openCamera(*handle) != Defines::success) return failed(L"Failed to init the camera");
  opened = true;
  return {};
}

CameraControl::Result CameraControl::configureCamera(const LibKelvoController::CameraTimings& timings) {
  if (auto model = readCameraModel(); !model) return model;
  if (auto version = logFirmwareVersion(); !version) return version;
  // The step order depends on the model. The LE model sets the pixel clock before the image format
  // and trigger, then configures its GPIOs. The other model sets format and trigger first, then
  // the clock, and has no GPIO step. Both models then set mirroring, turn the corrections off and
  // read the sensor size.
  if (leModel) {
    logger(L"Initializing LE camera", Log::debug);
    if (auto clock = setPixelClock(timings); !clock) return clock;
    if (auto format = setImageFormatAndTrigger(); !format) return format;
    if (auto gpios = configureGpios(); !gpios) return gpios;
  } else {
    logger(L"Initializing ACP camera", Log::debug);
    if (auto format = setImageFormatAndTrigger(); !format) return format;
    if (auto clock = setPixelClock(timings); !clock) return clock;
  }
  if (auto mirror = setMirroring(); !mirror) return mirror;
  if (auto corrections = disableCorrections(); !corrections) return corrections;
  // The sensor size is read last. Until it succeeds, `width` and `height` keep their earlier
  // values, and the buffer sizes and image shapes depend on them.
  return readSensorSize();
}

CameraControl::Result CameraControl::readCameraModel() {
  std::array<std::uint8_t, Defines::cameraInformationSize> information{};
  if (sdk->cameraInformation(*handle, information.data(), static_cast<std::uint32_t>(information.size())) !=
      Defines::success) {
    return failed(L"Failed to get camera info");
  }
  // Only one character of the camera information decides the model. It drives the configuration
  // order, the mirroring axis and the hot-pixel mapping.
  leModel = static_cast<char>(information[Defines::cameraTypeOffset]) == Defines::leModelType;
  return {};
}

CameraControl::Result CameraControl::logFirmwareVersion() {
  std::array<std::uint8_t, Defines::deviceInformationSize> information{};
  if (sdk->deviceInformation(*handle, Defines::deviceInformationCommand, information.data(),
                             static_cast<std::uint32_t>(information.size())) != Defines::success) {
    return failed(L"Failed to get device info");
  }
  const std::size_t at = Defines::firmwareVersionOffset;
  // The version is printed as byte at+3, then byte at+2, then the 16-bit word at `at`. For
  // example, 4, 1 and 7 print "4.1.7".
  logger(L"camera runtime firmware version: " + std::to_wstring(information[at + 3]) + L"." +
             std::to_wstring(information[at + 2]) + L"." + std::to_wstring(Defines::readUint16(information.data(), at)),
         Log::info);
  return {};
}

CameraControl::Result CameraControl::setPixelClock(const LibKelvoController::CameraTimings& timings) {
  logger(L"Setting pixel clock to " + std::to_wstring(timings.pixelClockMhz) + L" Mhz", Log::debug);
  // The SDK takes a non-const pointer, so the clock is copied into a local first.
  std::uint32_t megahertz = timings.pixelClockMhz;
  if (sdk->pixelClock(*handle, Defines::pixelClockSet, &megahertz, sizeof megahertz) != Defines::success) {
    return failed(L"Failed to set pixel clock");
  }
  return {};
}

CameraControl::Result CameraControl::setImageFormatAndTrigger() {
  if (sdk->displayMode(*handle, Defines::captureDisplayMode) != Defines::success) {
    return failed(L"Failed to set display mode");
  }
  if (sdk->colourMode(*handle, Defines::colourModeMono12) != Defines::success)
    return failed(L"Failed to set color mode");
  if (sdk->colourConverter(*handle, Defines::colourModeMono12, Defines::colourConversion) != Defines::success) {
    return failed(L"Failed to set the 3X3 thingy");
  }
  if (sdk->triggerMode(*handle, Defines::hardwareTriggerMode) != Defines::success) {
    return failed(L"Failed to set the trigger");
  }
  return {};
}

CameraControl::Result CameraControl::configureGpios() {
  // Each GPIO record is zero-filled, then carries the GPIO number, its configuration and a
  // parameter of 0 at their offsets.
  const auto configure = [this](std::uint32_t gpio, std::uint32_t configuration) {
    std::array<std::uint8_t, Defines::gpioRecordSize> record{};
    Defines::writeUint32(record.data(), Defines::gpioNumberOffset, gpio);
    Defines::writeUint32(record.data(), Defines::gpioConfigurationOffset, configuration);
    Defines::writeUint32(record.data(), Defines::gpioParameterOffset, 0);
    return sdk->io(*handle, Defines::ioConfigureGpio, record.data(), static_cast<std::uint32_t>(record.size()));
  };
  if (configure(Defines::triggerGpio, Defines::gpioTriggerInput) != Defines::success) {
    return failed(L"Failed to configure trigger GPIO");
  }
  if (configure(Defines::flashGpio, Defines::gpioFlashOutput) != Defines::success) {
    return failed(L"Failed to configure flash GPIO");
  }
  return {};
}

CameraControl::Result CameraControl::setMirroring() {
  // Up-down mirroring is the default. Only the LE model switches to left-right. Enable is 1 and
  // the last argument is 0.
  std::int32_t effect = Defines::mirrorUpDown;
  if (leModel) {
    logger(L"Setting left right mirroring", Log::debug);
    effect = Defines::mirrorLeftRight;
  } else {
    logger(L"Setting up down mirroring", Log::debug);
  }
  if (sdk->mirroring(*handle, effect, 1, 0) != Defines::success) {
    return failed(L"Failed to activate the left right mirroring");
  }
  return {};
}

CameraControl::Result CameraControl::disableCorrections() {
  // Zero is written as the black-level mode. Gamma and hot-pixel correction are then switched off
  // in turn, and each failure has its own text.
  std::uint32_t off = 0;
  if (sdk->blackLevel(*handle, Defines::blackLevelSetMode, &off, sizeof off) != Defines::success) {
    return failed(L"Failed to disable blacklevel");
  }
  if (sdk->gamma(*handle, Defines::gammaOff) != Defines::success) return failed(L"Failed to disable gamma correction");
  if (sdk->hotPixels(*handle, Defines::hotPixelDisableCorrection, nullptr, 0) != Defines::success) {
    return failed(L"Failed to disable hotpixel correction");
  }
  return {};
}

CameraControl::Result CameraControl::readSensorSize() {
  std::array<std::uint8_t, Defines::sensorInformationSize> information{};
  if (sdk->sensorInformation(*handle, information.data(), static_cast<std::uint32_t>(information.size())) !=
      Defines::success) {
    return failed(L"Failed to get sensor info");
  }
  // Both values come from the sensor's maximum width and height, so every image is full-sensor.
  width = static_cast<std::int32_t>(Defines::readUint32(information.data(), Defines::sensorMaxWidthOffset));
  height = static_cast<std::int32_t>(Defines::readUint32(information.data(), Defines::sensorMaxHeightOffset));
  return {};
}

// ---------------------------------------------------------------------------------------------
// Capture sequences

tl::expected<void, std::wstring> CameraControl::expectImages(std::size_t count) {
  // A capture left running is collected and thrown away. `capturing` is cleared even when that
  // collection fails, so a stuck capture cannot block every later call.
  if (capturing) {
    logger(L"Camera was already waiting for images, discarding them", Log::warn);
    (void)collectImages();
    capturing = false;
  }
  logger(L"Camera must expect " + std::to_wstring(count) + L" images", Log::debug);
  if (!initialised) return failed(notReady);
  // Releasing first stops any capture and frees the previous sequence before it is reused or
  // replaced.
  releaseImageBuffers();
  if (auto setup = setupImageBuffers(count); !setup) return setup;
  return startCapture();
}

tl::expected<std::vector<Image>, std::wstring> CameraControl::collectImages() {
  logger(L"Camera collecting images", Log::debug);
  if (!initialised) return failed(notReady);
  // The capture is stopped and waited for before the buffers are inspected, so no image lands
  // while they are converted.
  if (const SdkStatus status = sdk->stopCapture(*handle, Defines::waitForEnd); status != Defines::success) {
    return failed(L"Cannot stop live video, error returned: ", status);
  }
  std::int32_t number = 0;
  std::uint8_t* current = nullptr;
  std::uint8_t* last = nullptr;
  if (const SdkStatus status = sdk->currentBuffer(*handle, number, current, last); status != Defines::success) {
    return failed(L"Cannot get current sequence, error returned: ", status);
  }
  // A sequence of no buffers can hold no picture: nothing was expected and nothing arrived.
  const std::uint8_t* lastOfSequence = buffers.empty() ? nullptr : buffers.back().data();
  // With three buffers, this passes only when the SDK's `last` is buffers[2].data(). If an image
  // is missing, `last` points at an earlier buffer or is null, and the call fails.
  if (last != lastOfSequence) return failed(L"Wrong number of images acquired");

  std::vector<Image> images;
  images.reserve(buffers.size());
  for (const auto& buffer : buffers) images.push_back(toImage(buffer));

  // `capturing` is cleared only on full success. After any earlier failure, the next expectImages
  // finds it set and collects again.
  if (const SdkStatus status = sdk->exitImageQueue(*handle); status != Defines::success)
    return failed(stopFailed, status);
  capturing = false;
  return images;
}

tl::expected<Image, std::wstring> CameraControl::acquireImage() {
  logger(L"Forcing camera to acquire an image", Log::debug);
  if (!initialised) return failed(notReady);
  releaseImageBuffers();
  if (auto setup = setupImageBuffers(1); !setup)
    return tl::make_unexpected(L"Unable to allocate image: " + setup.error());
  // The capture is started without waiting, because the software trigger that follows is what
  // produces the image.
  if (const SdkStatus status = sdk->startCapture(*handle, Defines::doNotWait); status != Defines::success) {
    return failed(L"Failed start the capture, error code: ", status);
  }
  if (const SdkStatus status = sdk->softwareTrigger(*handle); status != Defines::success) {
    return failed(L"Failed to force trigger, error code: ", status);
  }

  // The pointer returned by waitForImage is not used for the conversion: the image always comes
  // from the first buffer.
  std::uint8_t* picture = buffers.front().data();
  std::int32_t imageId = 0;
  if (const SdkStatus waited = sdk->waitForImage(*handle, Defines::imageWaitMs, picture, imageId);
      waited != Defines::success) {
    // The capture-status counters are read before stopping, while they still describe the failed
    // capture.
    const std::wstring status = captureStatusText();
    if (const SdkStatus stopped = sdk->stopCapture(*handle, Defines::waitForEnd); stopped != Defines::success) {
      return tl::make_unexpected(status + L" :" + stopFailed + std::to_wstring(stopped));
    }
    return tl::make_unexpected(L"Failed to wait for image, error code: " + std::to_wstring(waited) +
                               L" camera status error: " + status);
  }
  // The buffer is unlocked by the image id that the wait returned, with a null buffer pointer.
  if (const SdkStatus status = sdk->unlockBuffer(*handle, imageId, nullptr); status != Defines::success) {
    return failed(L"Failed to unlock sequence buffer, error code: ", status);
  }
  if (const SdkStatus status = sdk->stopCapture(*handle, Defines::waitForEnd); status != Defines::success) {
    return failed(stopFailed, status);
  }
  if (const SdkStatus status = sdk->exitImageQueue(*handle); status != Defines::success) {
    return failed(L"Failed to exit image queue, error code: ", status);
  }
  return toImage(buffers.front());
}

std::wstring CameraControl::captureStatusText() {
  std::array<std::uint8_t, Defines::captureStatusSize> record{};
  if (const SdkStatus status = sdk->captureStatus(*handle, Defines::captureStatusRead, record.data(),
                                                  static_cast<std::uint32_t>(record.size()));
      status != Defines::success) {
    logger(L"failed to get capture status. Error code: " + std::to_wstring(status), Log::debug);
    return {};
  }
  std::wstring text;
  // Each nonzero counter adds its own entry with no separator. For example, counter 5 holding 2
  // adds "error i: 5  val : 2 -- This is probably a frame dropping". An empty text means every
  // counter was 0.
  for (std::size_t i = 0; i < Defines::captureStatusCounterCount; ++i) {
    const std::uint32_t counter = Defines::readUint32(record.data(), Defines::captureStatusCountersOffset + 4 * i);
    if (counter != 0) {
      text += L"error i: " + std::to_wstring(i) + L"  val : " + std::to_wstring(counter) +
              L" -- This is probably a frame dropping";
    }
  }
  return text;
}

CameraControl::Result CameraControl::setupImageBuffers(std::size_t count) {
  // When the count is unchanged, the old buffers are reused and refilled with 0x7F, so a stale
  // image cannot pass for a new one.
  if (count == buffers.size()) {
    for (auto& buffer : buffers) std::fill(buffer.begin(), buffer.end(), std::uint8_t{0x7F});
  } else {
    // 19 bits per pixel, computed in 32-bit unsigned arithmetic: room for the 16-bit words with
    // a margin.
    const std::uint32_t bytes = static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(height) * 19u / 8u;
    buffers.assign(count, std::vector<std::uint8_t>(bytes, 0x7F));
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::int32_t id = 0;
    if (sdk->setUserBuffer(*handle, width, height, Defines::bitsPerPixel, buffers[i].data(), id) != Defines::success) {
      return failed(L"Failed to pass allocated memory");
    }
    if (sdk->addToSequence(*handle, buffers[i].data(), id) != Defines::success) {
      return failed(L"Failed to add memory to sequence");
    }
    // The SDK must hand out ids 1, 2, … in order. releaseImageBuffers frees each buffer by that
    // same position-based id.
    if (id != static_cast<std::int32_t>(i + 1)) return failed(L"The Sequence ID is not the expected one");
  }
  // The image queue is set up only after every buffer is in the sequence.
  if (const SdkStatus status = sdk->initImageQueue(*handle, Defines::imageQueueMode); status != Defines::success) {
    return failed(L"Failed to init image queue, error code: ", status);
  }
  return {};
}

void CameraControl::releaseImageBuffers() {
  // The SDK's statuses are ignored here, so release can run whether or not a capture or queue
  // exists.
  sdk->stopCapture(*handle, Defines::waitForEnd);
  sdk->exitImageQueue(*handle);
  sdk->clearSequence(*handle);
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    sdk->freeBuffer(*handle, buffers[i].data(), static_cast<std::int32_t>(i + 1));
  }
}

CameraControl::Result CameraControl::startCapture() {
  if (const SdkStatus status = sdk->startCapture(*handle, Defines::doNotWait); status != Defines::success) {
    return failed(L"Failed to start video capture, IDS error: ", status);
  }
  // `capturing` marks that collectImages still owes the stop and the queue exit.
  capturing = true;
  return {};
}

Image CameraControl::toImage(const std::vector<std::uint8_t>& buffer) const {
  // The buffer is only read: the 16-bit view shares its bytes, the float matrix is new.
  const cv::Mat words(height, width, CV_16UC1, const_cast<std::uint8_t*>(buffer.data()));
  cv::Mat pixels;
  // Each 16-bit word is scaled by 1/4095, so the 12-bit range maps to 0.0 up to 1.0. For example,
  // 4095 gives 1.0 and 2048 gives about 0.5001.
  words.convertTo(pixels, CV_32FC1, 1.0 / 4095.0, 0.0);
  return Image(pixels);
}

// ---------------------------------------------------------------------------------------------
// Settings and readings

tl::expected<std::vector<Point>, std::wstring> CameraControl::getHotPixels() {
  logger(L"Getting camera hotpixels", Log::debug);
  if (!initialised) return failed(notReady);
  std::uint32_t count = 0;
  if (const SdkStatus status = sdk->hotPixels(*handle, Defines::hotPixelCameraListCount, &count, sizeof count);
      status != Defines::success) {
    return failed(L"Failed to get the number of hotpixels, error code: ", status);
  }
  // The list holds the count, then an x,y pair per pixel. For a count of 3 that is 7 words, or 14
  // bytes, which matches 4·3+2.
  std::vector<std::uint16_t> list(2 * static_cast<std::size_t>(count) + 1, 0);
  if (const SdkStatus status = sdk->hotPixels(*handle, Defines::hotPixelCameraList, list.data(),
                                              static_cast<std::uint32_t>(4 * static_cast<std::size_t>(count) + 2));
      status != Defines::success) {
    return failed(L"Failed to get hotpixel list, error code: ", status);
  }
  // The count in the list must match the count asked for just before, or no point is trusted.
  if (list[0] != count) return failed(L"Non-matching sizes for hotpixel list");

  // The pictures are mirrored (left-right on the LE model, up-down otherwise); the camera's list
  // is in sensor coordinates and is mapped as the instrument has always mapped it.
  std::vector<Point> points;
  points.reserve(count);
  const auto imageWidth = static_cast<std::size_t>(width);
  const auto imageHeight = static_cast<std::size_t>(height);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t x = list[2 * i + 1];
    const std::size_t y = list[2 * i + 2];
    // On the LE model with a width of 1280, x = 10 maps to 1272 and y is kept. On the other model
    // with a height of 1024, y = 10 maps to 1014 and x is kept.
    points.push_back(leModel ? Point{imageWidth - x + 2, y} : Point{x, imageHeight - y});
  }
  return points;
}

tl::expected<void, std::wstring> CameraControl::setExposure(double milliseconds) {
  if (!initialised) return failed(notReady);
  // Long-exposure mode is switched on at every call, before the exposure time is set.
  std::int32_t longExposure = 1;
  if (sdk->exposure(*handle, Defines::exposureLongMode, &longExposure, sizeof longExposure) != Defines::success) {
    return failed(L"'successfully'Failed to set long exposure timemode");
  }
  logger(L"Setting camera exposure time to " + LibUtils::fixedText(milliseconds) + L" ms", Log::debug);
  double exposureMs = milliseconds;
  if (sdk->exposure(*handle, Defines::exposureSet, &exposureMs, sizeof exposureMs) != Defines::success) {
    return failed(L"Couldn't set exposure time");
  }
  logger(L"Setting camera hardware gain to " + std::to_wstring(hardwareGain), Log::debug);
  // Here the gain stored by setGain reaches the camera. Only the master gain changes; red, green
  // and blue are passed as gainUnchanged.
  if (const SdkStatus status =
          sdk->hardwareGain(*handle, static_cast<std::int32_t>(hardwareGain), Defines::gainUnchanged,
                            Defines::gainUnchanged, Defines::gainUnchanged);
      status != Defines::success) {
    return failed(L"Couldn't set gain, error: ", status);
  }
  logger(L"Setting gain boost to  " + std::to_wstring(gainBoost ? 1 : 0), Log::debug);
  if (const SdkStatus status = sdk->gainBoost(*handle, gainBoost ? 1 : 0); status != Defines::success) {
    return failed(L"Couldn't set GainBoost, error: ", status);
  }
  return {};
}

tl::expected<void, std::wstring> CameraControl::setGain(unsigned newHardwareGain, bool newGainBoost) {
  // A gain above the maximum is rejected and the previous gain and boost are kept. Nothing is sent
  // until the next setExposure.
  if (newHardwareGain > static_cast<unsigned>(Defines::maximumHardwareGain)) {
    return failed(L"Hardware Gain in the wrong range");
  }
  hardwareGain = newHardwareGain;
  gainBoost = newGainBoost;
  return {};
}

tl::expected<void, std::wstring> CameraControl::applyFlashConfiguration() {
  logger(L"Applying flash configuration to camera", Log::debug);
  if (!initialised) return failed(notReady);
  std::uint32_t mode = Defines::flashModeLowActiveTrigger;
  if (sdk->io(*handle, Defines::ioSetFlashMode, &mode, sizeof mode) != Defines::success) {
    return failed(L"Couldn't set flash mode to Low active");
  }
  std::uint32_t readBack = 0;
  if (sdk->io(*handle, Defines::ioGetFlashMode, &readBack, sizeof readBack) != Defines::success) {
    return failed(L"Failed to get Flash mode");
  }
  // A zero-filled record sets the flash delay and duration to 0.
  std::array<std::uint8_t, Defines::flashParametersSize> parameters{};  // delay 0, duration 0
  if (sdk->io(*handle, Defines::ioSetFlashParameters, parameters.data(),
              static_cast<std::uint32_t>(parameters.size())) != Defines::success) {
    return failed(L"Failed to set Flash param");
  }
  std::array<std::uint8_t, Defines::flashParametersSize> global{};
  // The global flash parameters are read and then applied as read.
  if (sdk->io(*handle, Defines::ioGetGlobalFlashParameters, global.data(), static_cast<std::uint32_t>(global.size())) !=
      Defines::success) {
    return failed(L"Couldn't get flash global params");
  }
  if (sdk->io(*handle, Defines::ioApplyGlobalFlashParameters, global.data(),
              static_cast<std::uint32_t>(global.size())) != Defines::success) {
    return failed(L"Failed to apply Flash global params");
  }
  return {};
}

tl::expected<void, std::wstring> CameraControl::logTemperature() {
  if (!initialised) return failed(notReady);
  std::array<std::uint8_t, Defines::deviceInformationSize> information{};
  if (sdk->deviceInformation(*handle, Defines::deviceInformationCommand, information.data(),
                             static_cast<std::uint32_t>(information.size())) != Defines::success) {
    return failed(L"Failed to get temperature");
  }
  const std::uint16_t word = Defines::readUint16(information.data(), Defines::temperatureOffset);
  // Bits 4 to 10 are printed as the whole part and the low 4 bits as a plain number after a comma.
  // For example, the word 0x2A5 prints "42,5".
  logger(L"Camera temperature: " + std::to_wstring((word >> 4) & 0x7F) + L"," + std::to_wstring(word & 0xF), Log::info);
  return {};
}

}  // namespace Ondara::LibHal
