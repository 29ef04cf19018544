/*
 * Turns a failure code byte from the MCU1 board into English text for logs and error results.
 * describeMcu1Error maps each listed Mcu1ErrorCode value to a fixed message. It hands the
 * motion-timeout case to a helper that names the axis from a second byte. Any other byte value is
 * reported with its number.
 */
#include "hal/Mcu1ErrorCode.h"

namespace Ondara::LibKelvoController {

namespace {

// The axis arrives as an ASCII digit character, so the byte '1' (0x31) names Optics, while a raw
// byte value of 1 falls to the unknown-axis text.
std::wstring describeMotionTimeout(std::uint8_t axisByte) {
  switch (axisByte) {
    case '1': return L"Motor motion timeout on axis: Optics";
    case '2': return L"Motor motion timeout on axis: Tray";
    case '3': return L"Motor motion timeout on axis: Focus";
    case '4': return L"Motor motion timeout on axis: LED";
    default: return L"Motor motion timeout on unknow axis";
  }
}

}  // namespace

// axisByte is read only for motorMotionTimeout; every other code ignores it.
std::wstring describeMcu1Error(std::uint8_t code, std::uint8_t axisByte) {
  // The switch has no default, so a byte whose value matches none of the listed enumerators leaves
  // the switch and reaches the fallback below.
  switch (static_cast<Mcu1ErrorCode>(code)) {
    case Mcu1ErrorCode::systemBusy: return L"System busy";
    case Mcu1ErrorCode::systemInErrorState: return L"System in error state";
    case Mcu1ErrorCode::wrongStateOrCommandNotFound: return L"System in wrong state or command not found";
    case Mcu1ErrorCode::abortedByUs: return L"Aborted by us";
    case Mcu1ErrorCode::verificationFailed: return L"Verification failed";
    case Mcu1ErrorCode::timeoutOrTooManyTries: return L"Timeout or too many tries";
    case Mcu1ErrorCode::communicationNotSuccessful: return L"Communication not successful";
    case Mcu1ErrorCode::motorHomingTimeout: return L"Motor homing timeout";
    case Mcu1ErrorCode::motorMotionTimeout: return describeMotionTimeout(axisByte);
    case Mcu1ErrorCode::motorStopTimeout: return L"Motor stop timeout";
    case Mcu1ErrorCode::motorStartTimeout: return L"Motor start timeout";
    case Mcu1ErrorCode::motorPositionWithoutHoming: return L"Motor position attempt without valid homing";
    case Mcu1ErrorCode::flashingTimeout: return L"Flashing timeout";
    case Mcu1ErrorCode::lightEngineUnknownState: return L"Light engine in unknown state";
    case Mcu1ErrorCode::lightEngineNotReady: return L"Light engine not ready";
    case Mcu1ErrorCode::flashAbortionTimeout: return L"Flash abortion timeout";
    case Mcu1ErrorCode::flashOutsideFlashWindow: return L"Flash outside flash window";
    case Mcu1ErrorCode::lightEngineError: return L"Light engine error";
    case Mcu1ErrorCode::systemNotReadyForCommand: return L"One or more system not ready for command";
    case Mcu1ErrorCode::sequenceObjectNotDefined: return L"One or more sequence object not defined";
    case Mcu1ErrorCode::collisionDetected: return L"Collision detected in commanded position";
    case Mcu1ErrorCode::onTargetVerificationTimeout: return L"On target verification timeout";
    case Mcu1ErrorCode::inclinationSampleTimeout: return L"Inclination sensor sample acquisition timeout";
    case Mcu1ErrorCode::lifetimeUpdateOverflow: return L"Life time update overflow";
    case Mcu1ErrorCode::unlockingUnsuccessful: return L"Unlocking unsuccessful";
    case Mcu1ErrorCode::lockingUnsuccessful: return L"Locking unsuccessful";
    case Mcu1ErrorCode::comModuleError: return L"Sever error of com module";
    case Mcu1ErrorCode::abortingError: return L"Aborting error";
    case Mcu1ErrorCode::undefinedError: return L"Undefined error";
  }
  // The code is printed in decimal, and the axis byte is not part of this text.
  return L"Unexpected data with the NoSuccessWithData: " + std::to_wstring(code);
}

}  // namespace Ondara::LibKelvoController
