// The board settings written from the configuration: LED positions and currents, axis scales,
// velocity profiles, and the focus limit.

#include "Mcu1ControlImpl.h"

#include "libutils/ChannelLogger.h"

namespace Ondara::LibKelvoController::Impl {

namespace Log = LibUtils::Log;

namespace {

const Log::ChannelLogger logger{&Log::log, Log::mcu1};

constexpr std::int32_t maximumFocus = 2000;
constexpr std::uint32_t axisCount = 4;

/// The value of axis index i (0 optics, 1 tray, 2 focus, 3 LED).
template <typename T>
T axisValue(const AxisValues<T>& values, std::uint32_t axis) {
  // An index of 3 or more falls to `led`. The callers here only pass 0 to 3, bounded by axisCount.
  switch (axis) {
    case 0: return values.optics;
    case 1: return values.tray;
    case 2: return values.focus;
    default: return values.led;
  }
}

/// The index of an axis family's object for axis index i (axis i + 1).
constexpr std::uint32_t axisIndex(std::uint32_t axis) { return axis << 16; }

std::wstring number(std::int64_t value) { return std::to_wstring(value); }

}  // namespace

// Takes one snapshot of the configuration and writes each LED channel's position with the channel
// as the object index, then the sensor offset, then optical channel 7. The first failed write
// returns its error at once, so the writes before it stay on the board and the later ones are
// never sent.
tl::expected<void, std::wstring> Mcu1Control::writeLedPositions() {
  const auto stored = currentConfiguration();
  // The reference stays valid for the whole method because `stored` keeps the snapshot alive, even
  // if storeConfiguration swaps in a new configuration meanwhile.
  const BoardSettings& board = stored->board;
  for (std::uint32_t channel = 0; channel < board.ledPositions.size(); ++channel) {
    logger(L"Setting LED " + number(channel) + L" position to " + number(board.ledPositions[channel]) + L" micro-meter",
           Log::debug);
    // The cast makes the call pick the 32-bit writeObject overload rather than the 8-bit one.
    const auto position = static_cast<std::uint32_t>(board.ledPositions[channel]);
    if (auto written = writeObject(Mcu1Object::ledPosition, position,
                                   L"Failed to set position for channel " + number(channel) + L": ", channel);
        !written) {
      return written;
    }
  }
  logger(L"Setting LED sensor offset to " + number(board.ledSensorCenterOffset) + L" micro-meter", Log::debug);
  if (auto written =
          writeObject(Mcu1Object::ledSensorOffset, board.ledSensorCenterOffset, L"Failed to set Led sensor offset: ");
      !written) {
    return written;
  }
  logger(L"Setting optical channel 7 to " + number(board.opticalChannelChannel7), Log::debug);
  return writeObject(Mcu1Object::opticalChannel7, board.opticalChannelChannel7, L"Failed to set optical channel 7: ");
}

// Same pattern as writeLedPositions: per-channel currents, then the flash time, then the camera
// pre- and post-hold-off. Each write stops the sequence on failure.
tl::expected<void, std::wstring> Mcu1Control::writeLedCurrents() {
  const auto stored = currentConfiguration();
  const BoardSettings& board = stored->board;
  for (std::uint32_t channel = 0; channel < board.ledCurrents.size(); ++channel) {
    logger(L"Setting LED " + number(channel) + L" current to " + number(board.ledCurrents[channel]) + L" mA",
           Log::debug);
    if (auto written = writeObject(Mcu1Object::ledCurrent, board.ledCurrents[channel],
                                   L"Set led " + number(channel) + L"current failed: ", channel);
        !written) {
      return written;
    }
  }
  logger(L"Setting Flash time channel 7 to " + number(board.flashTimeChannel7) + L" ms", Log::debug);
  if (auto written = writeObject(Mcu1Object::flashTime, board.flashTimeChannel7, L"Flash time channel failed: ", 6);
      !written) {
    return written;
  }
  const CameraTimings& timings = board.cameraTimings;
  logger(L"Setting preHold-off camera time to " + number(timings.preHoldoffTime) + L" ms", Log::debug);
  if (auto written = writeObject(Mcu1Object::cameraPreHoldoff, timings.preHoldoffTime, L"Failed to set pre holdoff: ");
      !written) {
    return written;
  }
  logger(L"Setting postHold-off camera time to " + number(timings.postHoldoffTime) + L" ms", Log::debug);
  return writeObject(Mcu1Object::cameraPostHoldoff, timings.postHoldoffTime, L"Failed to set post holdoff: ");
}

// Writes one scale per axis, in the order optics, tray, focus, LED. Each axis's number goes into
// the upper 16 bits of the index; for example, axis 2 gives index 2 << 16 = 131072.
tl::expected<void, std::wstring> Mcu1Control::writeAxisScales() {
  const auto stored = currentConfiguration();
  for (std::uint32_t axis = 0; axis < axisCount; ++axis) {
    const std::uint32_t scale = axisValue(stored->board.servoScale, axis);
    logger(L"Setting axis " + number(axis) + L" scale to " + number(scale) + L" ppm", Log::debug);
    if (auto written = writeObject(Mcu1Object::axisScale, scale, L"Failed to set axis " + number(axis) + L" scale: ",
                                   axisIndex(axis));
        !written) {
      return written;
    }
  }
  return {};
}

// Refuses any value outside the two enumerators, such as static_cast<VelocityProfile>(2). Sends
// nothing when the requested profile is already complete on the board. Otherwise it writes 12
// objects (4 axes times 3 quantities) and records the profile only once all of them succeed.
tl::expected<void, std::wstring> Mcu1Control::writeVelocityProfile(VelocityProfile profile) {
  if (profile != VelocityProfile::positioning && profile != VelocityProfile::imaging) {
    return tl::make_unexpected(std::wstring(L"Profile not supported"));
  }
  // A repeated request for the same profile therefore costs no exchange. After a failure
  // currentProfile stays noProfile, so the next call rewrites all 12 values.
  if (currentProfile.load() == static_cast<int>(profile)) return {};
  // Until the last write has gone through, the board holds neither the old profile whole nor the
  // new one, so nothing may count as written meanwhile (or after a failure).
  currentProfile.store(noProfile);

  const auto stored = currentConfiguration();
  const BoardSettings& board = stored->board;
  const bool imaging = profile == VelocityProfile::imaging;
  const AxisValues<std::uint32_t>& velocity = imaging ? board.imagingVelocity : board.positioningVelocity;
  const AxisValues<std::uint32_t>& acceleration = imaging ? board.imagingAcceleration : board.positioningAcceleration;
  const AxisValues<std::uint32_t>& deceleration = imaging ? board.imagingDeceleration : board.positioningDeceleration;
  // Holds references into `board`, which stay valid while `stored` lives.
  struct Quantity {
    Mcu1Object object;
    const AxisValues<std::uint32_t>& values;
    const wchar_t* name;
    const wchar_t* unit;
  };
  const Quantity quantities[] = {
      {Mcu1Object::axisVelocity, velocity, L"velocity", L" micro-meter.s-1"},
      {Mcu1Object::axisAcceleration, acceleration, L"acceleration", L" micro-meter.s-2"},
      {Mcu1Object::axisDeceleration, deceleration, L"deceleration", L" micro-meter.s-2"},
  };
  // Writes per axis: velocity, acceleration, then deceleration, before moving on to the next axis.
  // For example, a failure on axis 2's acceleration leaves axes 0 and 1 and axis 2's velocity
  // already written, yet the profile is still counted as not written.
  for (std::uint32_t axis = 0; axis < axisCount; ++axis) {
    for (const Quantity& quantity : quantities) {
      const std::uint32_t value = axisValue(quantity.values, axis);
      logger(L"Setting motor " + number(axis) + L" " + quantity.name + L" to " + number(value) + quantity.unit,
             Log::debug);
      if (auto written =
              writeObject(quantity.object, value, L"Failed to set axis " + number(axis) + L" " + quantity.name + L": ",
                          axisIndex(axis));
          !written) {
        return written;
      }
    }
  }
  currentProfile.store(static_cast<int>(profile));
  return {};
}

// Returns nullopt when no profile has been written yet, while a write is under way, and after a
// failed write.
std::optional<Mcu1Control::VelocityProfile> Mcu1Control::currentVelocityProfile() const {
  const int profile = currentProfile.load();
  if (profile == noProfile) return std::nullopt;
  return static_cast<VelocityProfile>(profile);
}

// Static and sends nothing to the board. The limit is inclusive: focus 2000 passes, while 2001 is
// refused with a text naming both numbers.
tl::expected<void, std::wstring> Mcu1Control::checkFocusLimit(std::int32_t focus) {
  if (focus <= maximumFocus) return {};
  return tl::make_unexpected(L"focus " + number(focus) + L" is beyond maximum authorized focus " +
                             number(maximumFocus));
}

}  // namespace Ondara::LibKelvoController::Impl
