#pragma once

#include <cstdint>
#include <string>

namespace Ondara::LibKelvoController {

/// Byte 4 of an MCU1 NoSuccessWithData reply.
enum class Mcu1ErrorCode : std::uint8_t {
  systemBusy = 0x02,
  systemInErrorState = 0x03,
  wrongStateOrCommandNotFound = 0x04,
  abortedByUs = 0x05,
  verificationFailed = 0x23,
  timeoutOrTooManyTries = 0x31,
  communicationNotSuccessful = 0x32,
  motorHomingTimeout = 0x42,
  motorMotionTimeout = 0x43,
  motorStopTimeout = 0x44,
  motorStartTimeout = 0x45,
  motorPositionWithoutHoming = 0x46,
  flashingTimeout = 0x51,
  lightEngineUnknownState = 0x52,
  lightEngineNotReady = 0x53,
  flashAbortionTimeout = 0x54,
  flashOutsideFlashWindow = 0x55,
  lightEngineError = 0x57,
  systemNotReadyForCommand = 0x61,
  sequenceObjectNotDefined = 0x64,
  collisionDetected = 0x65,
  onTargetVerificationTimeout = 0x67,
  inclinationSampleTimeout = 0x71,
  lifetimeUpdateOverflow = 0x76,
  unlockingUnsuccessful = 0x78,
  lockingUnsuccessful = 0x79,
  comModuleError = 0x81,
  abortingError = 0x98,
  undefinedError = 0x99,
};

/// The error text of a NoSuccessWithData reply: code is byte 4, axisByte byte 5 (an ASCII digit
/// naming the axis of a motion time-out).
std::wstring describeMcu1Error(std::uint8_t code, std::uint8_t axisByte);

}  // namespace Ondara::LibKelvoController
