/*
 * Compares two InstrumentSettings records field by field under googletest, so one call reports
 * every differing field by its path instead of stopping at the first. Fields whose types compare
 * directly go through EXPECT_FIELD. Structured values go through EXPECT_FIELDS, which turns both
 * sides into tuples with a fields overload picked by the member's type. The optional tile-motion
 * correction is compared only when both sides agree that it is present.
 */
#include "SettingsExpectations.h"

#include <gtest/gtest.h>

#include <tuple>

namespace Ondara::LibKelvoController::Testing {

namespace {

// Each overload lists a struct's members as a tuple. Tuples compare member by member, and
// googletest prints every element on a mismatch, so these types need no operator== or printer of
// their own.
template <typename T>
auto fields(const AxisValues<T>& v) {
  return std::make_tuple(v.optics, v.tray, v.focus, v.led);
}
auto fields(const ScanPosition& v) { return std::make_tuple(v.optics, v.tray, v.focus); }
auto fields(const CameraTimings& v) { return std::make_tuple(v.preHoldoffTime, v.postHoldoffTime, v.pixelClockMhz); }
auto fields(const SensorAngleZero& v) { return std::make_tuple(v.roll, v.pitch); }
auto fields(const MaximumAngles& v) { return std::make_tuple(v.roll, v.pitch); }
auto fields(const FocusPlan& v) { return std::make_tuple(v.opticsSlope, v.traySlope, v.offset); }
auto fields(const BarcodesPositions& v) { return std::make_tuple(v.chip3, v.chip2, v.chip1, v.holder); }
// The braces widen each fan value to int without allowing a narrowing conversion. The values then
// compare and print as numbers.
auto fields(const FanSpeeds& v) { return std::make_tuple(int{v.fan0}, int{v.fan1}); }
auto fields(const TileMotionCorrectionSettings& v) {
  return std::make_tuple(v.maxTranslation, v.outliersThreshold, v.outliersAperture);
}

}  // namespace

// #field turns the member path into text, so a failure names it, for example
// "mcu1.board.ledCurrents".
#define EXPECT_FIELD(field) EXPECT_EQ(actual.field, expected.field) << #field
// Works only for members whose type has a fields overload above.
#define EXPECT_FIELDS(field) EXPECT_EQ(fields(actual.field), fields(expected.field)) << #field

void expectSameSettings(const InstrumentSettings& actual, const InstrumentSettings& expected) {
  EXPECT_FIELD(mcu1.board.ledPositions);
  // Compared as int for the same reason as the fan speeds.
  EXPECT_EQ(int{actual.mcu1.board.opticalChannelChannel7}, int{expected.mcu1.board.opticalChannelChannel7});
  EXPECT_FIELD(mcu1.board.ledSensorCenterOffset);
  EXPECT_FIELD(mcu1.board.ledCurrents);
  EXPECT_FIELD(mcu1.board.flashTimeChannel7);
  EXPECT_FIELDS(mcu1.board.cameraTimings);
  EXPECT_FIELD(mcu1.board.flashWindowTimeMargin);
  EXPECT_FIELDS(mcu1.board.imagingVelocity);
  EXPECT_FIELDS(mcu1.board.positioningVelocity);
  EXPECT_FIELDS(mcu1.board.positioningAcceleration);
  EXPECT_FIELDS(mcu1.board.positioningDeceleration);
  EXPECT_FIELDS(mcu1.board.imagingAcceleration);
  EXPECT_FIELDS(mcu1.board.imagingDeceleration);
  EXPECT_FIELDS(mcu1.board.servoScale);
  EXPECT_FIELDS(mcu1.board.sensorAngleZero);

  EXPECT_FIELDS(mcu1.scan.trayZero);
  EXPECT_FIELDS(mcu1.scan.holderZero);
  EXPECT_FIELDS(mcu1.scan.parkPosition);
  EXPECT_FIELDS(mcu1.scan.loadPosition);
  EXPECT_FIELD(mcu1.scan.maximumHeatfoilTemperature);
  EXPECT_FIELDS(mcu1.scan.maximumAngles);
  EXPECT_FIELD(mcu1.scan.maximumLux);
  EXPECT_FIELD(mcu1.scan.minimumLux);
  EXPECT_FIELDS(mcu1.scan.focusPlan);
  EXPECT_FIELD(mcu1.scan.focusOffsets);
  EXPECT_FIELD(mcu1.scan.serialNumber);
  EXPECT_FIELD(mcu1.scan.hardwareVersion);
  EXPECT_FIELD(mcu1.scan.generation);
  EXPECT_FIELD(mcu1.scan.dropletMotionWait);
  EXPECT_FIELD(mcu1.scan.activateBarcodeReader);
  EXPECT_FIELDS(mcu1.scan.barcodesPositions);
  // ASSERT_EQ returns from this function when presence differs, so value() is never called on an
  // empty optional below.
  ASSERT_EQ(actual.mcu1.scan.tileMotionCorrection.has_value(), expected.mcu1.scan.tileMotionCorrection.has_value());
  // When both are empty, nothing more is compared.
  if (expected.mcu1.scan.tileMotionCorrection) {
    EXPECT_FIELDS(mcu1.scan.tileMotionCorrection.value());
  }

  EXPECT_FIELD(mcu2.maximum);
  EXPECT_FIELD(mcu2.minimum);
  EXPECT_FIELDS(mcu2.scanning);
  EXPECT_FIELDS(mcu2.idle);
}

#undef EXPECT_FIELD
#undef EXPECT_FIELDS

}  // namespace Ondara::LibKelvoController::Testing
