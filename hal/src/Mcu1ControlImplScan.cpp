// Scan programming: one board sequence entry per capture, then the scan action.

#include "Mcu1ControlImpl.h"

#include "libutils/ChannelLogger.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Ondara::LibKelvoController::Impl {

namespace Log = LibUtils::Log;

namespace {

const Log::ChannelLogger logger{&Log::log, Log::mcu1};

/// The light-engine channels that have a focus offset and an LED on the LED axis.
constexpr std::uint64_t lastScanChannel = 5;

/// The index of a sequence entry's target objects.
constexpr std::uint32_t entryIndex(std::uint32_t entry) { return entry << 4; }

/// A sum of 32-bit positions, wrapping as the board's 32-bit numbers do.
std::int32_t positionSum(std::int32_t first, std::int32_t second, std::int32_t third) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(first) + static_cast<std::uint32_t>(second) +
                                   static_cast<std::uint32_t>(third));
}

/// The focus plan's value truncated toward zero; a plan that gives no number gives 0. The value
/// is held within reach of the 32-bit range so that the sum below cannot overflow.
std::int64_t truncated(float value) {
  if (std::isnan(value)) return 0;
  constexpr double reach = 4.0 * std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int64_t>(std::clamp(std::trunc(static_cast<double>(value)), -reach, reach));
}

/// A focus target as the board takes it: sums beyond the 32-bit range are held at its ends, so an
/// absurd calibration gives a target that the focus limit refuses rather than one that wrapped
/// around into the allowed range.
std::int32_t focusTarget(std::int64_t sum) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

std::wstring number(std::int64_t value) { return std::to_wstring(value); }

}  // namespace

tl::expected<ScanActionId, std::wstring> Mcu1Control::scan(ScanPosition position, AcquisitionSequence&& sequence) {
  // A channel beyond the six has no focus offset; refuse it before the board is touched.
  for (const ChannelExposures& captures : sequence.channels) {
    if (captures.channel.index > lastScanChannel) {
      return tl::make_unexpected(L"Cannot scan channel " + std::to_wstring(captures.channel.index) +
                                 L", the light engine channels are 0 to 5");
    }
  }
  auto claim = claimAction();
  if (!claim) return tl::make_unexpected(claim.error());
  const ScanActionId action = ++lastScanAction;
  if (auto profile = writeVelocityProfile(VelocityProfile::imaging); !profile) {
    return tl::make_unexpected(profile.error());
  }

  const auto stored = currentConfiguration();
  const std::int64_t window = sequence.longestExposureMs + stored->board.flashWindowTimeMargin;
  logger(L"Setting Flash window Timespan to " + number(window) + L" ms", Log::debug);
  if (auto written = writeObject(Mcu1Object::flashWindow, static_cast<std::uint32_t>(window),
                                 L"Failed to set FlashWindowTimespan: ");
      !written) {
    return tl::make_unexpected(written.error());
  }
  std::uint32_t entries = 0;
  for (const ChannelExposures& captures : sequence.channels) {
    if (auto written = writeSequenceEntries(captures, position, *stored, entries); !written) {
      return tl::make_unexpected(written.error());
    }
  }
  logger(L"Setting number of entries to: " + number(entries), Log::debug);
  if (auto written = writeObject(Mcu1Object::sequenceEntryCount, entries, L"Failed to set number of sequence entries");
      !written) {
    return tl::make_unexpected(written.error());
  }

  logger(L"Starting the scan", Log::debug);
  AsyncAction scanAction;
  scanAction.id = Mcu1ActionId::scan;
  scanAction.timeout = settings.scanTimeout;
  scanAction.returnedLog = L"Scan returned";
  scanAction.failurePrefix = L"Scan failed: ";
  scanAction.source = Mcu1Report::Source::scanAction;
  scanAction.scanAction = action;
  scanAction.describeBoardError = [this](const std::wstring& error) { return reportLightEngineError(error); };
  if (auto started = startAsyncAction(std::move(scanAction), std::move(*claim)); !started) {
    return tl::make_unexpected(started.error());
  }
  return action;
}

tl::expected<void, std::wstring> Mcu1Control::writeSequenceEntries(const ChannelExposures& captures,
                                                                   const ScanPosition& position,
                                                                   const Mcu1Configuration& stored,
                                                                   std::uint32_t& entry) {
  const auto channel = static_cast<std::uint32_t>(captures.channel.index);
  const std::wstring channelText = number(channel);
  const ScanSettings& scanSettings = stored.scan;
  for (const std::int64_t exposure : captures.exposuresMs) {
    logger(L"For sequence entry: " + number(entry), Log::debug);
    // The board keeps one flash time per channel, so each entry writes its own before its targets.
    logger(L"Setting Flash time of channel " + channelText + L" to: " + number(exposure) + L" ms", Log::debug);
    if (auto written = writeObject(Mcu1Object::flashTime, static_cast<std::uint32_t>(exposure),
                                   L"Failed to write exposition time for led " + channelText + L" : ", channel);
        !written) {
      return written;
    }
    const std::int32_t optics =
        positionSum(scanSettings.holderZero.optics, scanSettings.trayZero.optics, position.optics);
    logger(L"Setting position of axis 0 to: " + number(optics) + L" micro-meter", Log::debug);
    if (auto written =
            writeObject(Mcu1Object::targetOptics, static_cast<std::uint32_t>(optics),
                        L"Failed to set axis one position for channel " + channelText + L" : ", entryIndex(entry));
        !written) {
      return written;
    }
    const std::int32_t tray = positionSum(scanSettings.holderZero.tray, scanSettings.trayZero.tray, position.tray);
    logger(L"Setting position of axis 1 to: " + number(tray) + L" micro-meter", Log::debug);
    if (auto written =
            writeObject(Mcu1Object::targetTray, static_cast<std::uint32_t>(tray),
                        L"Failed to set axis two position for channel " + channelText + L" : ", entryIndex(entry));
        !written) {
      return written;
    }
    const auto focus = computeFocusTarget(channel, position, stored);
    if (!focus) return tl::make_unexpected(focus.error());
    if (auto written =
            writeObject(Mcu1Object::targetFocus, static_cast<std::uint32_t>(*focus),
                        L"Failed to set axis three position for channel " + channelText + L" : ", entryIndex(entry));
        !written) {
      return written;
    }
    // The LED axis counts its positions from 1.
    logger(L"Setting channel to: " + channelText, Log::debug);
    if (auto written =
            writeObject(Mcu1Object::targetLed, channel + 1, L"Failed to set axis led position: ", entryIndex(entry));
        !written) {
      return written;
    }
    ++entry;
  }
  return {};
}

tl::expected<std::int32_t, std::wstring> Mcu1Control::computeFocusTarget(std::uint32_t channel,
                                                                         const ScanPosition& position,
                                                                         const Mcu1Configuration& stored) {
  logger(L"Using advanced focus", Log::trace);
  const ScanSettings& scanSettings = stored.scan;
  const std::int32_t optics =
      positionSum(scanSettings.holderZero.optics, scanSettings.trayZero.optics, position.optics);
  const std::int32_t tray = positionSum(scanSettings.trayZero.tray, position.tray, scanSettings.holderZero.tray);
  const FocusPlan& plan = scanSettings.focusPlan;
  // Single precision throughout, each product rounded before the sum, as the instrument was
  // calibrated with.
  const float opticsPart = static_cast<float>(optics) * plan.opticsSlope;
  const float trayPart = static_cast<float>(tray) * plan.traySlope;
  const float planned = opticsPart + trayPart + plan.offset;
  const std::int32_t focus =
      focusTarget(truncated(planned) + std::int64_t{scanSettings.focusOffsets[channel]} +
                  std::int64_t{scanSettings.trayZero.focus} + position.focus + scanSettings.holderZero.focus);
  logger(L"Setting position of axis 2 to: " + number(focus) + L" micro-meter", Log::debug);
  if (auto allowed = checkFocusLimit(focus); !allowed) return tl::make_unexpected(allowed.error());
  return focus;
}

}  // namespace Ondara::LibKelvoController::Impl
