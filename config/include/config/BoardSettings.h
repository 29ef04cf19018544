/*
 * Plain record filled in two passes: buildInstrumentSettings copies the configuration values, then
 * mergeCalibration adds offsets to some fields and sets the fields only the calibration supplies.
 */
#pragma once

#include "config/AxisValues.h"
#include "config/CameraTimings.h"
#include "config/LedCurrents.h"
#include "config/LedValues.h"
#include "config/SensorAngleZero.h"

#include <cstdint>

namespace Ondara::LibKelvoController {

/// What the MCU1 control writes to the board when it initialises, and the camera timings.
struct BoardSettings {
  // Configuration ledOffsets plus ledOpticsCenter, then plus the calibration's ledOffsets; each
  // sum must fit 32 bits or the read fails.
  LedValues<std::int32_t> ledPositions{};
  std::uint8_t opticalChannelChannel7{};
  std::uint32_t ledSensorCenterOffset{};
  LedCurrents ledCurrents{};
  std::uint32_t flashTimeChannel7{};
  CameraTimings cameraTimings{};
  std::uint32_t flashWindowTimeMargin{};
  AxisValues<std::uint32_t> imagingVelocity{};
  AxisValues<std::uint32_t> positioningVelocity{};
  AxisValues<std::uint32_t> positioningAcceleration{};
  // Copied from servoPositioningAcc, the same entry as positioningAcceleration.
  AxisValues<std::uint32_t> positioningDeceleration{};
  AxisValues<std::uint32_t> imagingAcceleration{};
  // Copied from servoImagingAcc, like imagingDeceleration.
  AxisValues<std::uint32_t> imagingDeceleration{};
  AxisValues<std::uint32_t> servoScale{};
  SensorAngleZero sensorAngleZero{};
};

}  // namespace Ondara::LibKelvoController
