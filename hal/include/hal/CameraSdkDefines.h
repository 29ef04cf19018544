#pragma once

#include <cstddef>
#include <cstdint>

namespace Ondara::LibHal {

/// The handle through which the SDK addresses one opened camera.
using CameraHandle = std::uint32_t;
/// The outcome of one SDK call: 0 is success, any other value is the SDK's own code.
using SdkStatus = std::int32_t;

/// The numbers and record layouts through which the camera driver talks to the camera SDK, shared
/// by the driver and by every implementation of ICameraSdk. Records are byte arrays whose fields
/// are little-endian, as the SDK lays them out.
class CameraSdkDefines {
 public:
  // Status codes. Only `success` is part of the contract with the driver; the others are the
  // codes of our own implementations (the platform stand-in, the simulated camera, the fake).
  static constexpr SdkStatus success = 0;
  static constexpr SdkStatus failure = -1;
  static constexpr SdkStatus invalidHandle = 1;
  static constexpr SdkStatus invalidParameter = 2;
  static constexpr SdkStatus noCamera = 3;
  static constexpr SdkStatus timedOut = 4;
  static constexpr SdkStatus notReady = 5;
  static constexpr SdkStatus alreadyOpen = 6;

  // Opening: the handle passed in names the camera by its device id.
  static constexpr CameraHandle deviceIdFlag = 0x8000;

  // Camera list: a 32-bit entry count followed by one 112-byte record per camera; the record's
  // first field is the camera id, its second the device id.
  static constexpr std::size_t cameraListSize = 116;
  static constexpr std::size_t cameraListCountOffset = 0;
  static constexpr std::size_t cameraRecordOffset = 4;
  static constexpr std::size_t cameraRecordSize = 112;
  static constexpr std::size_t cameraRecordCameraIdOffset = 0;
  static constexpr std::size_t cameraRecordDeviceIdOffset = 4;

  // Camera information: the type character tells the models apart.
  static constexpr std::size_t cameraInformationSize = 64;
  static constexpr std::size_t cameraTypeOffset = 55;
  static constexpr char leModelType = 'b';

  // Device information: runtime firmware version and the temperature word.
  static constexpr std::uint32_t deviceInformationCommand = 0x02010001;
  static constexpr std::size_t deviceInformationSize = 640;
  static constexpr std::size_t firmwareVersionOffset = 24;
  static constexpr std::size_t temperatureOffset = 36;

  // Sensor information: maximum width and height in pixels.
  static constexpr std::size_t sensorInformationSize = 64;
  static constexpr std::size_t sensorMaxWidthOffset = 36;
  static constexpr std::size_t sensorMaxHeightOffset = 40;

  // Image format and triggering.
  static constexpr std::uint32_t pixelClockSet = 6;
  static constexpr std::int32_t captureDisplayMode = 1;
  /// 12-bit values delivered in 16-bit words.
  static constexpr std::int32_t colourModeMono12 = 27;
  static constexpr std::int32_t colourConversion = 8;
  /// Pictures are taken on the hardware trigger input.
  static constexpr std::int32_t hardwareTriggerMode = 0x1001;

  // I/O and flash commands.
  static constexpr std::uint32_t ioConfigureGpio = 30;
  static constexpr std::size_t gpioRecordSize = 64;
  static constexpr std::size_t gpioNumberOffset = 0;
  static constexpr std::size_t gpioConfigurationOffset = 8;
  static constexpr std::size_t gpioParameterOffset = 12;
  static constexpr std::uint32_t triggerGpio = 1;
  static constexpr std::uint32_t flashGpio = 2;
  static constexpr std::uint32_t gpioTriggerInput = 0x80;
  static constexpr std::uint32_t gpioFlashOutput = 4;
  static constexpr std::uint32_t ioGetGlobalFlashParameters = 11;
  static constexpr std::uint32_t ioApplyGlobalFlashParameters = 12;
  static constexpr std::uint32_t ioSetFlashParameters = 18;
  static constexpr std::uint32_t ioGetFlashMode = 19;
  static constexpr std::uint32_t ioSetFlashMode = 20;
  static constexpr std::uint32_t flashModeLowActiveTrigger = 1;
  /// {delay, duration}, two 32-bit values.
  static constexpr std::size_t flashParametersSize = 8;

  // Picture corrections.
  static constexpr std::int32_t mirrorLeftRight = 0x40;
  static constexpr std::int32_t mirrorUpDown = 8;
  static constexpr std::uint32_t blackLevelSetMode = 4;
  static constexpr std::int32_t gammaOff = 0;
  static constexpr std::uint32_t hotPixelDisableCorrection = 0;
  static constexpr std::uint32_t hotPixelCameraListCount = 0x8107;
  static constexpr std::uint32_t hotPixelCameraList = 0x8108;

  // Image memories, sequence, queue and capture.
  static constexpr std::int32_t bitsPerPixel = 16;
  static constexpr std::int32_t imageQueueMode = 0;
  static constexpr std::int32_t doNotWait = 0;
  static constexpr std::int32_t waitForEnd = 1;
  static constexpr std::uint32_t imageWaitMs = 10000;
  static constexpr std::uint32_t captureStatusRead = 2;
  static constexpr std::size_t captureStatusSize = 1088;
  static constexpr std::size_t captureStatusCountersOffset = 64;
  static constexpr std::size_t captureStatusCounterCount = 256;

  // Exposure and gain.
  static constexpr std::uint32_t exposureLongMode = 18;
  static constexpr std::uint32_t exposureSet = 12;
  static constexpr std::int32_t gainUnchanged = -1;
  static constexpr std::int32_t maximumHardwareGain = 100;

  // Little-endian fields of a record.
  static std::uint16_t readUint16(const std::uint8_t* record, std::size_t offset) {
    return static_cast<std::uint16_t>(record[offset] | (record[offset + 1] << 8));
  }
  static std::uint32_t readUint32(const std::uint8_t* record, std::size_t offset) {
    return static_cast<std::uint32_t>(record[offset]) | (static_cast<std::uint32_t>(record[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(record[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(record[offset + 3]) << 24);
  }
  static void writeUint16(std::uint8_t* record, std::size_t offset, std::uint16_t value) {
    record[offset] = static_cast<std::uint8_t>(value);
    record[offset + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  static void writeUint32(std::uint8_t* record, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) record[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
};

}  // namespace Ondara::LibHal
