// Tilt, lifetime counters, heat-sink temperature, serial number and firmware version.

#include "Mcu1ControlImpl.h"

#include "libutils/ChannelLogger.h"

namespace Ondara::LibKelvoController::Impl {

namespace {

/// The four payload bytes, most significant first, as one number.
std::uint32_t valueOf(const std::vector<std::uint8_t>& payload) { return bytesToInteger(payload, true); }

/// A raw inclinometer reading in micro-radians, less its zero, in radians.
double angle(const std::vector<std::uint8_t>& payload, std::int32_t zero) {
  // Two's-complement difference of the 32-bit values, as the board's numbers wrap.
  const auto difference = static_cast<std::int32_t>(valueOf(payload) - static_cast<std::uint32_t>(zero));
  // The micro-radians are scaled in single precision and only then widened, so the result carries
  // float rounding. For example, raw 5 with zero 10 wraps to 0xFFFFFFFB, which is -5, giving -5e-6
  // rad.
  const float radians = static_cast<float>(difference) * 1e-6F;
  return static_cast<double>(radians);
}

}  // namespace

// The measurement action must complete before roll and pitch are read. The zero comes from the
// configuration stored at that moment, so a configuration stored later does not change a reading
// already under way.
tl::expected<InclinometerData, std::wstring> Mcu1Control::measureInclination() {
  if (auto measured = executeAction(Mcu1ActionId::inclinationMeasurement, L"Inclination measurement action: ",
                                    settings.inclinationTimeout, std::wstring(L"inclinaison measurement"));
      !measured) {
    return tl::make_unexpected(measured.error());
  }
  const SensorAngleZero zero = currentConfiguration()->board.sensorAngleZero;
  const auto roll = readObject(Mcu1Object::roll, L"Reading roll: ");
  if (!roll) return tl::make_unexpected(roll.error());
  const auto pitch = readObject(Mcu1Object::pitch, L"Reading pitch: ");
  if (!pitch) return tl::make_unexpected(pitch.error());
  return InclinometerData{angle(*roll, zero.roll), angle(*pitch, zero.pitch)};
}

tl::expected<void, std::wstring> Mcu1Control::updateLifetimeValues() {
  return executeAction(Mcu1ActionId::updateLifetimeValues, L"Update lifetime values: ", std::nullopt,
                       std::wstring(L" update lifetime values"));
}

tl::expected<LifetimeTotals, std::wstring> Mcu1Control::getLifetimeTotals() {
  // The update action runs first; if it fails, no counter is read.
  if (auto updated = updateLifetimeValues(); !updated) return tl::make_unexpected(updated.error());
  LifetimeTotals totals;
  // The loop counts follow the sizes of the totals' arrays, each object indexed by LED or axis
  // number; any failed read returns its error and no partial totals.
  for (std::uint32_t led = 0; led < totals.ledOnTime.size(); ++led) {
    const auto value =
        readObject(Mcu1Object::ledOnTimeTotal, L"Failed to read total led " + std::to_wstring(led) + L" time: ", led);
    if (!value) return tl::make_unexpected(value.error());
    totals.ledOnTime[led] = valueOf(*value);
  }
  for (std::uint32_t axis = 0; axis < totals.axisDistance.size(); ++axis) {
    const auto value = readObject(Mcu1Object::axisDistanceTotal,
                                  L"Failed to read total axe " + std::to_wstring(axis) + L" distance: ", axis);
    if (!value) return tl::make_unexpected(value.error());
    totals.axisDistance[axis] = valueOf(*value);
  }
  return totals;
}

tl::expected<float, std::wstring> Mcu1Control::getHeatsinkTemperature() {
  const auto value = readObject(Mcu1Object::heatsinkTemperature, L"Reading light engine heatsink temperature: ");
  if (!value) return tl::make_unexpected(value.error());
  // Tenths of a degree: a raw 412 gives 41.2 °C.
  return static_cast<float>(valueOf(*value)) / 10.0F;
}

tl::expected<std::wstring, std::wstring> Mcu1Control::getSerialNumber() {
  const auto value = readObject(Mcu1Object::serialNumber, L"");
  if (!value) return tl::make_unexpected(value.error());
  // The text is the 32-bit value in decimal without leading zeros; checkSerialNumber compares only
  // the leading number of each text.
  return std::to_wstring(valueOf(*value));
}

tl::expected<std::wstring, std::wstring> Mcu1Control::getFirmwareVersion() {
  struct Part {
    Mcu1Object object;
    const wchar_t* missing;
  };
  const Part parts[] = {
      {Mcu1Object::firmwareMajor, L"Failed to get major firmware version"},
      {Mcu1Object::firmwareMinor, L"Failed to get minor firmware version"},
      {Mcu1Object::firmwarePatch, L"Failed to get patch firmware version"},
  };
  std::wstring version;
  for (const Part& part : parts) {
    const auto value = readObject(part.object, L"");
    if (!value) return tl::make_unexpected(value.error());
    // Each part must be exactly four bytes, or that part's own message is returned. The parts are
    // joined with dots in major, minor, patch order, so 4, 2 and 0 give "4.2.0".
    if (value->size() != 4) return tl::make_unexpected(std::wstring(part.missing));
    if (!version.empty()) version += L".";
    version += std::to_wstring(valueOf(*value));
  }
  return version;
}

}  // namespace Ondara::LibKelvoController::Impl
