/*
 * Plain record whose configuration part buildInstrumentSettings fills and whose calibration part
 * mergeCalibration fills or offsets.
 */
#pragma once

#include "config/AxisValues.h"
#include "config/BarcodesPositions.h"
#include "config/FocusPlan.h"
#include "config/LedValues.h"
#include "config/MaximumAngles.h"
#include "config/ScanPosition.h"
#include "config/TileMotionCorrectionSettings.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Ondara::LibKelvoController {

/// What moves, scans, checks, barcode scanning and the scan workflow read while the instrument runs.
struct ScanSettings {
  // Configuration value plus the calibration's offset per axis, checked to fit 32 bits.
  ScanPosition trayZero{};
  ScanPosition holderZero{};
  AxisValues<std::int32_t> parkPosition{};
  AxisValues<std::int32_t> loadPosition{};
  float maximumHeatfoilTemperature{};
  // Radians, converted from degrees; 2 degrees when absent.
  MaximumAngles maximumAngles{};
  LedValues<float> maximumLux{};
  LedValues<float> minimumLux{};
  FocusPlan focusPlan{};
  LedValues<std::int32_t> focusOffsets{};
  std::string serialNumber;
  std::string hardwareVersion;
  // 300 when the calibration omits it.
  std::uint64_t generation{};
  std::int64_t dropletMotionWait{};
  bool activateBarcodeReader{};
  BarcodesPositions barcodesPositions{};
  // Copied unchanged from the calibration; empty keeps correction off.
  std::optional<TileMotionCorrectionSettings> tileMotionCorrection;
};

}  // namespace Ondara::LibKelvoController
