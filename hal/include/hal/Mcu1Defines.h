#pragma once

#include "hal/McuFunctionCode.h"
#include "hal/McuReplyCode.h"

#include <cstdint>

namespace Ondara::LibKelvoController {

/// The named constants of the MCU1 protocol: objects, actions and the systems of the keep-alive
/// error bits. Function and reply codes are McuFunctionCode and McuReplyCode, shared with MCU2.
class Mcu1Defines {
 public:
  using FunctionCode = McuFunctionCode;
  using ReplyCode = McuReplyCode;

  /// Object addresses. Families take an index added to the base: a channel (0 to 6), an axis
  /// ((axis - 1) << 16) or a scan-sequence entry (entry << 4).
  enum class Mcu1Object : std::uint32_t {
    firmwareMajor = 0x110100,
    firmwareMinor = 0x110101,
    firmwarePatch = 0x110102,
    actionHandler = 0x111001,
    ledPosition = 0x112011,
    ledSensorOffset = 0x112020,
    opticalChannel7 = 0x112030,
    cameraPreHoldoff = 0x112040,
    cameraPostHoldoff = 0x112041,
    flashWindow = 0x112042,
    ledMeasurementSelection = 0x112051,
    ledWarmupTime = 0x112052,
    measuredLux = 0x113011,
    ledTemperature = 0x113020,
    measuredCurrent = 0x113031,
    solenoidState = 0x113080,
    sequenceEntryCount = 0x114000,
    targetOptics = 0x114011,
    targetTray = 0x114012,
    targetFocus = 0x114013,
    targetLed = 0x114014,
    ledCurrent = 0x212021,
    flashTime = 0x212041,
    lightEngineVersion = 0x213103,
    heatsinkTemperature = 0x213109,
    lightEngineInputVoltage = 0x213113,
    lastLightEngineError = 0x213157,
    axisVelocity = 0x312002,
    axisAcceleration = 0x312012,
    axisDeceleration = 0x312014,
    axisScale = 0x312031,
    roll = 0x413011,
    pitch = 0x413012,
    serialNumber = 0x513012,
    ledOnTimeTotal = 0x513121,
    axisDistanceTotal = 0x513131,
  };

  /// The value of an execute-action request to `actionHandler`.
  enum class Mcu1ActionId : std::uint8_t {
    initOpticalModule = 0x11,
    unlock = 0x13,
    lock = 0x14,
    shutdown = 0x17,
    homing = 0x21,
    scan = 0x22,
    ledMeasurement = 0x23,
    positioning = 0x24,
    inclinationMeasurement = 0x25,
    updateLifetimeValues = 0x26,
    positioningVariant = 0x27,
  };

  /// The systems whose error bits a keep-alive reply carries.
  enum class Mcu1System : int {
    actionHandler = 11,
    lightEngineHandler = 21,
    axis1Handler = 31,
    axis2Handler = 32,
    axis3Handler = 33,
    axis4Handler = 34,
    inclinationSensorHandler = 41,
    nvMemoryHandler = 51,
  };

  static constexpr std::uint32_t address(Mcu1Object object) { return static_cast<std::uint32_t>(object); }
};

}  // namespace Ondara::LibKelvoController
