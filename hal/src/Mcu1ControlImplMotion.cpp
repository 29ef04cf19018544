// Moves outside a scan: moveTo, the park, homing, unlocking, and the solenoid report.

#include "Mcu1ControlImpl.h"

#include "libutils/ChannelLogger.h"

namespace Ondara::LibKelvoController::Impl {

namespace Log = LibUtils::Log;

namespace {

const Log::ChannelLogger logger{&Log::log, Log::mcu1};

// Four axes of two bits each fill the first byte of the solenoid state.
constexpr std::uint32_t solenoidAxes = 4;

}  // namespace

// The variant flag only picks positioningVariant over positioning. The claim, profile and targets
// must all succeed before the move and the claim go to startAsyncAction.
tl::expected<void, std::wstring> Mcu1Control::moveTo(AxisValues<std::int32_t> target, bool variant) {
  // Claimed before anything is written: the targets are those of the running action's entry 0.
  auto claim = claimAction();
  if (!claim) return tl::make_unexpected(claim.error());
  if (auto profile = writeVelocityProfile(VelocityProfile::positioning); !profile) return profile;
  if (auto written = writeMoveTargets(target); !written) return written;

  AsyncAction move;
  move.id = variant ? Mcu1ActionId::positioningVariant : Mcu1ActionId::positioning;
  move.timeout = settings.moveTimeout;
  move.returnedLog = L"MoveTo returned";
  move.failurePrefix = L"Move to failed: ";
  move.lostReplyLog = L"Abort the moveTo action";
  move.source = Mcu1Report::Source::moveAction;
  // Board errors are passed on unchanged, whereas the scan adds the light engine's last error to
  // them.
  move.describeBoardError = [](const std::wstring& error) { return error; };
  return startAsyncAction(std::move(move), std::move(*claim));
}

tl::expected<void, std::wstring> Mcu1Control::writeMoveTargets(const AxisValues<std::int32_t>& target) {
  // Optics and tray are written first, then focus is checked against the limit before it is
  // written, then the LED. A refused focus leaves optics and tray already written on the board.
  if (auto written = writeObject(Mcu1Object::targetOptics, static_cast<std::uint32_t>(target.optics),
                                 L"Failed to set position of axis 1 for moveTo : ");
      !written) {
    return written;
  }
  if (auto written = writeObject(Mcu1Object::targetTray, static_cast<std::uint32_t>(target.tray),
                                 L"Failed to set position of axis 2 for moveTo : ");
      !written) {
    return written;
  }
  if (auto allowed = checkFocusLimit(target.focus); !allowed) return allowed;
  if (auto written = writeObject(Mcu1Object::targetFocus, static_cast<std::uint32_t>(target.focus),
                                 L"Failed to set position of axis 3 for moveTo : ");
      !written) {
    return written;
  }
  return writeObject(Mcu1Object::targetLed, static_cast<std::uint32_t>(target.led),
                     L"Failed to set position of axis 4 for moveTo : ");
}

// One retry, like measureLeds: the second attempt's result is returned as it is.
tl::expected<void, std::wstring> Mcu1Control::park() {
  logger(L"Parking", Log::info);
  auto parked = parkSequence();
  if (parked) return parked;
  logger(L"MCU1 failed to park: " + parked.error() + L", retrying...", Log::warn);
  return parkSequence();
}

// Unlike moveTo, this waits for the positioning through runAction with the park timeout, while the
// claim is held in a local for the whole sequence. Only a claim failure gets the positioning
// prefix here.
tl::expected<void, std::wstring> Mcu1Control::parkSequence() {
  const std::wstring positioningFailed = L"Failed to execute positioning: ";
  const auto claim = claimAction();
  if (!claim) return tl::make_unexpected(positioningFailed + claim.error());
  if (auto profile = writeVelocityProfile(VelocityProfile::positioning); !profile) return profile;
  if (auto written = writeMoveTargets(currentConfiguration()->scan.parkPosition); !written) return written;
  if (auto moved = runAction(Mcu1ActionId::positioning, positioningFailed, settings.parkTimeout, std::nullopt);
      !moved) {
    return moved;
  }
  logger(L"Parked", Log::info);
  return {};
}

tl::expected<void, std::wstring> Mcu1Control::home() {
  // The flag is cleared before homing starts, so it stays false even when homing fails; shutdown
  // parks only while the flag is false.
  locked.store(false);
  logger(L"Homing...", Log::debug);
  return executeAction(Mcu1ActionId::homing, L"Execute homing: ", settings.homingTimeout, std::wstring(L"homing"));
}

tl::expected<void, std::wstring> Mcu1Control::unlockAxes() {
  logger(L"Unlocking...", Log::debug);
  // On failure the action's error text is dropped: locked is set to true and the solenoid report
  // is returned as the error instead.
  if (executeAction(Mcu1ActionId::unlock, L"Execute unlocking: ", settings.unlockTimeout, std::wstring(L"unlocking"))) {
    return {};
  }
  // The solenoids tell more than the action's error.
  locked.store(true);
  return reportSolenoidState();
}

// Always returns an error: either the failed read's text or a list of each axis's lock state. For
// example, byte 0x29 gives axis 0 unlocked, axes 1 and 2 locked and axis 3 unknown.
tl::expected<void, std::wstring> Mcu1Control::reportSolenoidState() {
  const auto value = readObject(Mcu1Object::solenoidState, L"Reading solenoid state: ");
  if (!value) return tl::make_unexpected(value.error());
  const std::uint8_t states = value->empty() ? 0 : value->front();
  std::wstring report = L"Failed to move solenoids: ";
  for (std::uint32_t axis = 0; axis < solenoidAxes; ++axis) {
    // Two bits of its own per axis: bit 2i low, bit 2i + 1 high.
    const auto lockState = static_cast<std::uint8_t>(states >> (2 * axis) & 0x3);
    const std::wstring name = L"axis " + std::to_wstring(axis);
    // State 3 matches no case and adds nothing for that axis.
    switch (lockState) {
      case 0: report += name + L" lock state unknow, "; break;
      case 1: report += name + L" unlocked, "; break;
      case 2: report += name + L" locked, "; break;
      default: break;
    }
  }
  return tl::make_unexpected(report);
}

}  // namespace Ondara::LibKelvoController::Impl
