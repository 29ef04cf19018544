#pragma once

#include "SubObjectReaders.h"
#include "XmlAccess.h"

#include "config/InstrumentSettings.h"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace Ondara::LibKelvoController {

/// The 13 entries of "Calib.xml" in reading order; optional ones may be empty.
struct CalibrationValues {
  std::string serialNumber;
  std::string hardwareVersion;
  std::optional<std::uint64_t> generation;
  ScanPosition trayZero;
  AxisValues<std::uint32_t> servoScale;
  LedValues<std::int32_t> ledOffsets{};
  LedCurrents ledCurrents{};
  SensorAngleZero sensorAngleZero;
  std::uint32_t ledSensorCenterOffset{};
  OptionalFocusPlan focusPlan;
  std::optional<bool> activateBarcodeReader;
  OptionalBarcodesPositions barcodesPositions;
  std::optional<TileMotionCorrectionSettings> tileMotionCorrection;
};

/// Reads the entries in order below the element "xml"; the first failure is the result.
[[nodiscard]] tl::expected<CalibrationValues, std::wstring> readCalibrationValues(const XmlTree& root);

/// Adds the calibration's offsets to the configuration's values and fills the fields that only the
/// calibration supplies. Fails only when a sum does not fit its 32-bit field.
[[nodiscard]] tl::expected<InstrumentSettings, std::wstring> mergeCalibration(InstrumentSettings settings,
                                                                              const CalibrationValues& values);

/// Parses the text of "Calib.xml" and merges it into the record built from "Config.xml".
[[nodiscard]] tl::expected<InstrumentSettings, std::wstring> applyCalibration(InstrumentSettings settings,
                                                                              std::string calibText);

}  // namespace Ondara::LibKelvoController
