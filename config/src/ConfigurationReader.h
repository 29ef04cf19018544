#pragma once

#include "SubObjectReaders.h"
#include "XmlAccess.h"

#include "config/InstrumentSettings.h"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace Ondara::LibKelvoController {

/// The 25 entries of "Config.xml" in reading order; optional ones may be empty.
struct ConfigurationValues {
  ScanPosition trayZero;
  ScanPosition holderZero;
  LedValues<std::int32_t> ledOffsets{};
  std::int32_t ledOpticsCenter{};
  std::uint32_t ledSensorCenterOffset{};
  AxisValues<std::int32_t> parkPosition;
  AxisValues<std::int32_t> loadPosition;
  AxisValues<std::uint32_t> servoImagingVel;
  AxisValues<std::uint32_t> servoPositioningVel;
  AxisValues<std::uint32_t> servoImagingAcc;
  AxisValues<std::uint32_t> servoPositioningAcc;
  CameraTimings camera;
  std::uint32_t flashTimeChannel7{};
  std::uint8_t opticalChannelChannel7{};
  std::uint32_t flashWindowTimeMargin{};
  std::optional<float> maximumHeatfoilTemperature;
  OptionalSensorTemperatures maximumSensorsTemperatures;
  OptionalSensorTemperatures minimumSensorsTemperatures;
  OptionalFanSpeeds scanningSpeed;
  OptionalFanSpeeds idleSpeed;
  OptionalMaximumAngles maximumAngles;
  LedValues<std::optional<float>> maximumLux;
  LedValues<std::optional<float>> minimumLux;
  LedValues<std::optional<std::int32_t>> focusOffsets;
  std::optional<std::int64_t> dropletMotionWait;
};

/// Reads the entries in order below the element "xml"; the first failure is the result and no
/// later entry is read (nor its default line logged).
[[nodiscard]] tl::expected<ConfigurationValues, std::wstring> readConfigurationValues(const XmlTree& root);

/// Fills a fresh record from the configuration, with the defaults of missing optional values and
/// neutral values in the fields that only the calibration supplies. Fails only when an LED
/// position (offset plus optics centre) does not fit in 32 bits.
[[nodiscard]] tl::expected<InstrumentSettings, std::wstring> buildInstrumentSettings(const ConfigurationValues& values);

/// parseXml, getXmlRoot, readConfigurationValues and buildInstrumentSettings over the file's text.
[[nodiscard]] tl::expected<InstrumentSettings, std::wstring> readConfiguration(std::string configText);

}  // namespace Ondara::LibKelvoController
