/*
 * Tests readConfiguration alone on the Config.xml fixture, edited per test through XmlDocument and
 * passed as text. It checks how LED positions and motion settings are built from the file, and
 * that fields set only from the calibration stay zero or empty. It also checks which optional
 * values default one at a time without a log line, and which missing objects log a trace line
 * once. Finally, it fixes which error text the first missing or malformed required entry gives.
 */
#include "ConfigurationReader.h"

#include "ExpectedText.h"
#include "LogCapture.h"
#include "XmlDocument.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Ondara::LibKelvoController {
namespace {

using LibUtils::Log::general;
using LibUtils::Log::trace;
using Testing::XmlDocument;
using TestSupport::errorOf;
using TestSupport::LogCapture;
using TestSupport::LoggedLine;

XmlDocument complete() { return XmlDocument::load("Config.xml"); }

tl::expected<InstrumentSettings, std::wstring> read(const XmlDocument& document) {
  return readConfiguration(document.text());
}

TEST(ConfigurationReader, LedPositionsAddTheOpticsCentreBeforeTheCalibration) {
  const auto settings = read(complete());
  ASSERT_TRUE(settings.has_value());
  // No calibration is read, so these are the configuration's positions with nothing added.
  // InstrumentSettingsReaderTest expects 5101 to 5594 once Calib.xml is applied.
  EXPECT_EQ(settings->mcu1.board.ledPositions, (LedValues<std::int32_t>{5100, 5200, 5300, 5400, 5500, 5600}));
}

TEST(ConfigurationReader, CalibrationFieldsStayNeutral) {
  const auto settings = read(complete());
  ASSERT_TRUE(settings.has_value());
  const BoardSettings& board = settings->mcu1.board;
  const ScanSettings& scan = settings->mcu1.scan;
  // LedCurrents{} is all zeros, as ledCurrents is read from the calibration.
  EXPECT_EQ(board.ledCurrents, LedCurrents{});
  EXPECT_EQ(board.servoScale.optics + board.servoScale.tray + board.servoScale.focus + board.servoScale.led, 0U);
  EXPECT_EQ(board.sensorAngleZero.roll, 0);
  EXPECT_EQ(board.sensorAngleZero.pitch, 0);
  EXPECT_EQ(scan.focusPlan.opticsSlope + scan.focusPlan.traySlope + scan.focusPlan.offset, 0.0F);
  EXPECT_TRUE(scan.serialNumber.empty());
  EXPECT_TRUE(scan.hardwareVersion.empty());
  // Generation is 0 here, not the default 300, because that default is applied only when the
  // calibration is read.
  EXPECT_EQ(scan.generation, 0U);
  EXPECT_FALSE(scan.activateBarcodeReader);
  EXPECT_EQ(scan.barcodesPositions.chip3 + scan.barcodesPositions.holder, 0);
  // Without a calibration the correction is absent, whereas a calibration lacking the element
  // still gives the defaults.
  EXPECT_FALSE(scan.tileMotionCorrection.has_value());
  // The file's own tray zero, before the calibration's is added.
  EXPECT_EQ(scan.trayZero.optics, 1000);
}

TEST(ConfigurationReader, AccelerationsGiveTheDecelerationsToo) {
  // The edited acceleration values reappear in the matching decelerations, so each deceleration
  // group copies whatever is read for its acceleration group.
  const auto settings = read(complete().set("servoPositioningAcc.focus", "35").set("servoImagingAcc.led", "99"));
  ASSERT_TRUE(settings.has_value());
  const BoardSettings& board = settings->mcu1.board;
  for (const auto* axes : {&board.positioningAcceleration, &board.positioningDeceleration}) {
    EXPECT_EQ(std::make_tuple(axes->optics, axes->tray, axes->focus, axes->led), std::make_tuple(10U, 20U, 35U, 40U));
  }
  for (const auto* axes : {&board.imagingAcceleration, &board.imagingDeceleration}) {
    EXPECT_EQ(std::make_tuple(axes->optics, axes->tray, axes->focus, axes->led), std::make_tuple(51U, 52U, 53U, 99U));
  }
}

TEST(ConfigurationReader, CameraKeysAreReadByNameWhateverTheirOrder) {
  // The fixture writes pixelClockMhz first.
  const auto settings = read(complete());
  ASSERT_TRUE(settings.has_value());
  const CameraTimings& camera = settings->mcu1.board.cameraTimings;
  // requiredValues in InstrumentSettingsReaderTest lists these as {5, 2, 30}, so the struct's
  // member order differs from the file's key order.
  EXPECT_EQ(camera.pixelClockMhz, 30U);
  EXPECT_EQ(camera.preHoldoffTime, 5U);
  EXPECT_EQ(camera.postHoldoffTime, 2U);
}

TEST(ConfigurationReader, OptionalValuesDefaultOneByOneAndSilently) {
  LogCapture capture;
  const auto settings = read(complete()
                                 .remove("fan.scanningSpeed.fan0")
                                 .set("fan.scanningSpeed.fan1", "70")
                                 .set("fan.idleSpeed.fan0", "256")
                                 .set("fan.idleSpeed.fan1", "-1")
                                 .set("maximumAngles.roll", "2")
                                 .remove("maximumAngles.pitch")
                                 .set("temperatures.maximumSensorsTemperatures.sensor2", "hot")
                                 .remove("temperatures.minimumSensorsTemperatures.sensor0")
                                 .set("temperatures.maximumHeatfoilTemperature", "1,5")
                                 .set("photodiodes.maximumLux.led3", "")
                                 .remove("photodiodes.minimumLux.led6")
                                 .set("focusOffsets.led1", "2.5")
                                 .set("dropletMotionWait", "2.5"));
  ASSERT_TRUE(settings.has_value());
  const ScanSettings& scan = settings->mcu1.scan;
  const Mcu2Settings& mcu2 = settings->mcu2;
  EXPECT_EQ(mcu2.scanning.fan0, 30);
  EXPECT_EQ(mcu2.scanning.fan1, 70);
  // 256 and -1 are refused for fan speeds, so idle gets its defaults 5 and 11, the same as when
  // fan.idleSpeed is missing altogether.
  EXPECT_EQ(mcu2.idle.fan0, 5);
  EXPECT_EQ(mcu2.idle.fan1, 11);
  // 0.03490658503988889 is 2 degrees in radians, which is both the value set for roll and the
  // pitch default.
  EXPECT_EQ(scan.maximumAngles.roll, 0.03490658503988889);
  EXPECT_EQ(scan.maximumAngles.pitch, 0.03490658503988889);
  EXPECT_EQ(mcu2.maximum, (SensorTemperatures{60.5F, 61.5F, 50.0F, 63.5F}));
  EXPECT_EQ(mcu2.minimum, (SensorTemperatures{15.0F, 11.25F, 12.25F, -13.25F}));
  EXPECT_EQ(scan.maximumHeatfoilTemperature, 50.0F);
  // Index 2 is led3, whose empty text gives its default 5000; index 5 of minimumLux is led6's
  // default 4600.
  EXPECT_EQ(scan.maximumLux, (LedValues<float>{1001, 1002, 5000, 1004, 1005, 1006.5F}));
  EXPECT_EQ(scan.minimumLux, (LedValues<float>{101, 102, 103, 104, 105, 4600}));
  // led1 at index 0 becomes 0 because "2.5" is not an integer; the other offsets keep their file
  // values.
  EXPECT_EQ(scan.focusOffsets, (LedValues<std::int32_t>{0, -2, 3, 4, 5, 6}));
  EXPECT_EQ(scan.dropletMotionWait, 4);
  EXPECT_TRUE(capture.lines().empty());
}

TEST(ConfigurationReader, AnglesAreConvertedFromDegrees) {
  const auto settings = read(complete());
  ASSERT_TRUE(settings.has_value());
  // The file's roll of half a degree comes out as 0.5 times the 0.017453292519944444 radians per
  // degree used in InstrumentSettingsReaderTest.
  EXPECT_EQ(settings->mcu1.scan.maximumAngles.roll, 0.008726646259972222);
  EXPECT_EQ(settings->mcu2.scanning.fan1, 150);  // no range below 255 is checked here
}

// removed lists paths to delete, changed lists path and value pairs to set, and error is the exact
// text expected.
struct ErrorCase {
  std::vector<std::string> removed;
  std::vector<std::pair<std::string, std::string>> changed;
  std::wstring error;
};

TEST(ConfigurationReader, FirstMissingOrMalformedEntryIsTheError) {
  // Top-level values report their full dotted path, such as flash.TimeChannel7, while values
  // inside a fetched node report only their own name. The pairs show read order: trayZero before
  // camera, led2 before led4. 256 and -1 show that opticalChannelChannel7 accepts only 0 to 255.
  // 2147483648 is one past the signed 32-bit maximum, and "7 ms" fails because trailing text is
  // not accepted.
  const std::vector<ErrorCase> cases{
      {{"trayZero"}, {}, L"can't find xml node : trayZero"},
      {{"holderZero"}, {}, L"can't find xml node : holderZero"},
      {{"ledOffsets"}, {}, L"can't find xml node : ledOffsets"},
      {{"ledOpticsCenter"}, {}, L"Unable to find ledOpticsCenter"},
      {{"ledSensorCenterOffset"}, {}, L"Unable to find ledSensorCenterOffset"},
      {{"parkPosition"}, {}, L"can't find xml node : parkPosition"},
      {{"loadPosition"}, {}, L"can't find xml node : loadPosition"},
      {{"servoImagingVel"}, {}, L"can't find xml node : servoImagingVel"},
      {{"servoPositioningVel"}, {}, L"can't find xml node : servoPositioningVel"},
      {{"servoImagingAcc"}, {}, L"can't find xml node : servoImagingAcc"},
      {{"servoPositioningAcc"}, {}, L"can't find xml node : servoPositioningAcc"},
      {{"camera"}, {}, L"can't find xml node : camera"},
      {{"flash.TimeChannel7"}, {}, L"Unable to find flash.TimeChannel7"},
      {{"opticalChannelChannel7"}, {}, L"Unable to find opticalChannelChannel7"},
      {{"flash.WindowTimeMargin"}, {}, L"Unable to find flash.WindowTimeMargin"},
      {{"trayZero", "camera"}, {}, L"can't find xml node : trayZero"},
      {{"trayZero.optics"}, {}, L"Unable to find optics"},
      {{"camera.pixelClockMhz"}, {}, L"Unable to find pixelClockMhz"},
      {{"ledOffsets.led4", "ledOffsets.led2"}, {}, L"Unable to find led2"},
      {{}, {{"opticalChannelChannel7", "256"}}, L"Unable to find opticalChannelChannel7"},
      {{}, {{"opticalChannelChannel7", "-1"}}, L"Unable to find opticalChannelChannel7"},
      {{}, {{"ledSensorCenterOffset", "-1"}}, L"Unable to find ledSensorCenterOffset"},
      {{}, {{"servoImagingVel.led", "-5"}}, L"Unable to find led"},
      {{}, {{"holderZero.focus", "2147483648"}}, L"Unable to find focus"},
      {{}, {{"flash.TimeChannel7", "7 ms"}}, L"Unable to find flash.TimeChannel7"},
  };
  for (const auto& c : cases) {
    const auto result = read(complete().change(c.removed, c.changed));
    ASSERT_FALSE(result.has_value()) << LibUtils::toString(c.error);
    EXPECT_EQ(errorOf(result), c.error);
  }
}

TEST(ConfigurationReader, NoDefaultLineIsLoggedAfterARequiredEntryFails) {
  LogCapture capture;
  // flash.WindowTimeMargin is required, and its failure leaves the fan and maximumAngles default
  // lines unwritten.
  const auto result = read(complete().remove("flash.WindowTimeMargin").remove("fan").remove("maximumAngles"));
  EXPECT_EQ(errorOf(result), L"Unable to find flash.WindowTimeMargin");
  EXPECT_TRUE(capture.lines().empty());
}

TEST(ConfigurationReader, EachMissingOptionalObjectLogsItsLineOnce) {
  LogCapture capture;
  // Removing only fan.idleSpeed logs one line named fan and still yields the idle defaults 5 and
  // 11. The photodiodes.minimumLux line carries its full dotted path.
  const auto settings = read(complete().remove("fan.idleSpeed").remove("photodiodes.minimumLux"));
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->mcu2.idle.fan0, 5);
  EXPECT_EQ(settings->mcu2.idle.fan1, 11);
  // These are the minimumLux defaults, the same values requiredOnlyPair lists.
  EXPECT_EQ(settings->mcu1.scan.minimumLux, (LedValues<float>{9900, 3400, 1800, 14400, 800, 4600}));
  EXPECT_EQ(capture.lines(),
            std::vector<LoggedLine>(
                {{trace, general, L"No fan object parsed, using the default values"},
                 {trace, general, L"No photodiodes.minimumLux object parsed, using the default values"}}));
}

TEST(ConfigurationReader, DocumentErrors) {
  // A well-formed document with the wrong root is refused by name, while the lone "<xml>" never
  // closes and fails to parse.
  EXPECT_EQ(errorOf(readConfiguration("<config><trayZero/></config>")), L"can't find xml node : xml");
  EXPECT_EQ(errorOf(readConfiguration("<xml>")).rfind(L"xml parsing error : <unspecified file>", 0), 0U);
}

}  // namespace
}  // namespace Ondara::LibKelvoController
