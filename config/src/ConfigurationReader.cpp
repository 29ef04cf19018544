/*
 * Turns the text of "Config.xml" into the first form of InstrumentSettings. readConfiguration
 * parses the XML and finds its root, readConfigurationValues reads the entries in a fixed order
 * into ConfigurationValues and stops at the first failure, and buildInstrumentSettings spreads
 * them over the board, scan and MCU2 records. Absent optional entries take the defaults declared
 * below, and LED positions are computed with checked sums. Fields that only the calibration
 * supplies stay zero or empty until mergeCalibration fills them.
 */
#include "ConfigurationReader.h"

#include "CheckedSum.h"
#include "ReadSequence.h"

namespace Ondara::LibKelvoController {

namespace {

// The file gives degrees; this is the factor the instrument has always used (3.14159265359 / 180).
constexpr double degreesToRadians = 0.017453292519944444;

// Per-LED fallbacks applied slot by slot: a file giving only led1 keeps the defaults for led2 to
// led6.
constexpr LedValues<float> defaultMaximumLux{17600, 7300, 5000, 30300, 2300, 10100};
constexpr LedValues<float> defaultMinimumLux{9900, 3400, 1800, 14400, 800, 4600};
constexpr float defaultMaximumHeatfoilTemperature = 50.0F;
// Every MCU2 sensor without a maximum of its own in the file gets this one, in degrees Celsius.
constexpr float defaultMaximumSensorTemperature = 50.0F;
constexpr float defaultMinimumSensorTemperature = 15.0F;
// In degrees; toRadians converts it along with the entries of maximumAngles.
constexpr float defaultMaximumAngle = 2.0F;
// fan0 then fan1, in percent.
constexpr FanSpeeds defaultScanningSpeed{30, 20};
constexpr FanSpeeds defaultIdleSpeed{5, 11};
// Used when "dropletMotionWait" is absent; the value is taken without conversion.
constexpr std::int64_t defaultDropletMotionWait = 4;

// Each empty slot takes the default at its index; present values, zero included, are kept.
// Example: {nullopt, 8000} with defaults {17600, 7300} gives {17600, 8000}.
template <typename T, std::size_t N>
std::array<T, N> withDefaults(const std::array<std::optional<T>, N>& values, const std::array<T, N>& defaults) {
  std::array<T, N> result{};
  for (std::size_t i = 0; i < N; ++i) {
    result[i] = values[i].value_or(defaults[i]);
  }
  return result;
}

// One fallback for every slot, e.g. absent focusOffsets become all 0.
template <typename T, std::size_t N>
std::array<T, N> withDefault(const std::array<std::optional<T>, N>& values, T fallback) {
  std::array<T, N> defaults{};
  defaults.fill(fallback);
  return withDefaults(values, defaults);
}

// Each fan falls back on its own.
FanSpeeds withDefaults(const OptionalFanSpeeds& speeds, FanSpeeds defaults) {
  return FanSpeeds{speeds.fan0.value_or(defaults.fan0), speeds.fan1.value_or(defaults.fan1)};
}

// An absent angle takes the 2-degree default first: 2 × 0.0174533 ≈ 0.0349 rad.
double toRadians(std::optional<float> degrees) {
  return static_cast<double>(degrees.value_or(defaultMaximumAngle)) * degreesToRadians;
}

// Absolute LED position = own offset + shared optics centre, summed in 64 bits; offset -1500 with
// centre 40000 gives 38500. The first sum outside int32 stops the loop with that LED's 1-based
// key.
tl::expected<LedValues<std::int32_t>, std::wstring> ledPositions(const ConfigurationValues& values) {
  LedValues<std::int32_t> positions{};
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const auto sum = checkedSum<std::int32_t>(values.ledOffsets[i], values.ledOpticsCenter,
                                              "ledOffsets.led" + std::to_string(i + 1));
    if (!sum) {
      return tl::make_unexpected(sum.error());
    }
    positions[i] = *sum;
  }
  return positions;
}

}  // namespace

tl::expected<ConfigurationValues, std::wstring> readConfigurationValues(const XmlTree& root) {
  ConfigurationValues v;
  std::wstring error;
  // Short-circuit order: the first failing entry ends reading, error keeps only its text, and the
  // entries after it are not looked at; storeOptional lines take no error argument.
  const bool complete =
      store(v.trayZero, readScanPosition(root, "trayZero"), error) &&
      store(v.holderZero, readScanPosition(root, "holderZero"), error) &&
      store(v.ledOffsets, readLedValues<std::int32_t>(root, "ledOffsets"), error) &&
      store(v.ledOpticsCenter, getValue<std::int32_t>(root, "ledOpticsCenter"), error) &&
      store(v.ledSensorCenterOffset, getValue<std::uint32_t>(root, "ledSensorCenterOffset"), error) &&
      store(v.parkPosition, readAxisValues<std::int32_t>(root, "parkPosition"), error) &&
      store(v.loadPosition, readAxisValues<std::int32_t>(root, "loadPosition"), error) &&
      store(v.servoImagingVel, readAxisValues<std::uint32_t>(root, "servoImagingVel"), error) &&
      store(v.servoPositioningVel, readAxisValues<std::uint32_t>(root, "servoPositioningVel"), error) &&
      store(v.servoImagingAcc, readAxisValues<std::uint32_t>(root, "servoImagingAcc"), error) &&
      store(v.servoPositioningAcc, readAxisValues<std::uint32_t>(root, "servoPositioningAcc"), error) &&
      store(v.camera, readCameraTimings(root, "camera"), error) &&
      store(v.flashTimeChannel7, getValue<std::uint32_t>(root, "flash.TimeChannel7"), error) &&
      store(v.opticalChannelChannel7, getValue<std::uint8_t>(root, "opticalChannelChannel7"), error) &&
      store(v.flashWindowTimeMargin, getValue<std::uint32_t>(root, "flash.WindowTimeMargin"), error) &&
      storeOptional(v.maximumHeatfoilTemperature,
                    getOptionalValue<float>(root, "temperatures.maximumHeatfoilTemperature")) &&
      store(v.maximumSensorsTemperatures, readSensorTemperatures(root, "temperatures.maximumSensorsTemperatures"),
            error) &&
      store(v.minimumSensorsTemperatures, readSensorTemperatures(root, "temperatures.minimumSensorsTemperatures"),
            error) &&
      store(v.scanningSpeed, readFanSpeeds(root, "fan.scanningSpeed"), error) &&
      store(v.idleSpeed, readFanSpeeds(root, "fan.idleSpeed"), error) &&
      store(v.maximumAngles, readMaximumAngles(root, "maximumAngles"), error) &&
      store(v.maximumLux, readLedValues<std::optional<float>>(root, "photodiodes.maximumLux"), error) &&
      store(v.minimumLux, readLedValues<std::optional<float>>(root, "photodiodes.minimumLux"), error) &&
      store(v.focusOffsets, readLedValues<std::optional<std::int32_t>>(root, "focusOffsets"), error) &&
      storeOptional(v.dropletMotionWait, getOptionalValue<std::int64_t>(root, "dropletMotionWait"));
  if (!complete) {
    return tl::make_unexpected(std::move(error));
  }
  return v;
}

// Computed before anything else, so an offset overflow fails before the record is built.
tl::expected<InstrumentSettings, std::wstring> buildInstrumentSettings(const ConfigurationValues& values) {
  const auto positions = ledPositions(values);
  if (!positions) {
    return tl::make_unexpected(positions.error());
  }

  InstrumentSettings settings{};
  BoardSettings& board = settings.mcu1.board;
  board.ledPositions = *positions;
  board.opticalChannelChannel7 = values.opticalChannelChannel7;
  board.ledSensorCenterOffset = values.ledSensorCenterOffset;
  board.flashTimeChannel7 = values.flashTimeChannel7;
  board.cameraTimings = values.camera;
  board.flashWindowTimeMargin = values.flashWindowTimeMargin;
  board.imagingVelocity = values.servoImagingVel;
  board.positioningVelocity = values.servoPositioningVel;
  board.positioningAcceleration = values.servoPositioningAcc;
  // The file has one acceleration entry per movement kind, used for deceleration too.
  board.positioningDeceleration = values.servoPositioningAcc;
  board.imagingAcceleration = values.servoImagingAcc;
  board.imagingDeceleration = values.servoImagingAcc;
  // ledCurrents, servoScale and sensorAngleZero stay zero until the calibration sets them.

  ScanSettings& scan = settings.mcu1.scan;
  scan.trayZero = values.trayZero;
  scan.holderZero = values.holderZero;
  scan.parkPosition = values.parkPosition;
  scan.loadPosition = values.loadPosition;
  scan.maximumHeatfoilTemperature = values.maximumHeatfoilTemperature.value_or(defaultMaximumHeatfoilTemperature);
  // Stored in radians, read in degrees.
  scan.maximumAngles = MaximumAngles{toRadians(values.maximumAngles.roll), toRadians(values.maximumAngles.pitch)};
  scan.maximumLux = withDefaults(values.maximumLux, defaultMaximumLux);
  scan.minimumLux = withDefaults(values.minimumLux, defaultMinimumLux);
  scan.focusOffsets = withDefault(values.focusOffsets, std::int32_t{0});
  scan.dropletMotionWait = values.dropletMotionWait.value_or(defaultDropletMotionWait);
  // focusPlan, serialNumber, hardwareVersion, generation, activateBarcodeReader,
  // barcodesPositions and tileMotionCorrection stay neutral until the calibration sets them.

  Mcu2Settings& mcu2 = settings.mcu2;
  // All four sensors share the fallback, filled entry by entry.
  mcu2.maximum = withDefault(values.maximumSensorsTemperatures, defaultMaximumSensorTemperature);
  mcu2.minimum = withDefault(values.minimumSensorsTemperatures, defaultMinimumSensorTemperature);
  // Both fan profiles fall back per fan: a file giving only fan1 of scanningSpeed keeps 30 for
  // fan0.
  mcu2.scanning = withDefaults(values.scanningSpeed, defaultScanningSpeed);
  mcu2.idle = withDefaults(values.idleSpeed, defaultIdleSpeed);
  return settings;
}

// Each and_then runs only on success, so the first error of parsing, root lookup, reading or
// building is returned unchanged.
tl::expected<InstrumentSettings, std::wstring> readConfiguration(std::string configText) {
  return getXmlRoot(parseXml(std::move(configText)))
      .and_then(readConfigurationValues)
      .and_then(buildInstrumentSettings);
}

}  // namespace Ondara::LibKelvoController
