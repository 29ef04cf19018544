/*
 * Tests readInstrumentSettings on pairs of configuration and calibration fixtures, comparing the
 * whole result with settings built by hand. requiredValues holds what both fixture pairs agree on.
 * completePair adds the optional values the full fixtures give, and requiredOnlyPair the defaults
 * that fill in when only required keys are present. Further tests fix the order of default log
 * lines, show that a configuration error stops reading before the calibration, and show that sums
 * exceeding 32 bits are refused with the key's name.
 */
#include "config/InstrumentSettingsReader.h"

#include "ExpectedText.h"
#include "LogCapture.h"
#include "SettingsExpectations.h"
#include "XmlDocument.h"

#include <libutils/Text.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace Ondara::LibKelvoController {
namespace {

using LibUtils::Log::general;
using LibUtils::Log::trace;
using Testing::readTestFile;
using Testing::XmlDocument;
using TestSupport::errorOf;
using TestSupport::LogCapture;
using TestSupport::LoggedLine;

// Radians per degree as these expectations use it; 0.5 * degree is the 0.008726646259972222 that
// ConfigurationReaderTest expects for the roll.
constexpr double degree = 0.017453292519944444;

// The values that Config.xml, Calib.xml and the defaults share between the two fixture pairs.
InstrumentSettings requiredValues() {
  InstrumentSettings s;
  BoardSettings& b = s.mcu1.board;
  b.ledPositions = {5101, 5202, 5303, 5404, 5505, 5594};
  // 255 is the largest opticalChannelChannel7 the reader accepts.
  b.opticalChannelChannel7 = 255;
  b.ledSensorCenterOffset = 1525;
  b.ledCurrents = {701, 702, 703, 704, 705, 706, 707};
  b.flashTimeChannel7 = 70;
  b.cameraTimings = {5, 2, 30};
  b.flashWindowTimeMargin = 8;
  b.imagingVelocity = {31, 32, 33, 34};
  b.positioningVelocity = {41, 42, 43, 44};
  b.positioningAcceleration = {10, 20, 30, 40};
  // Each deceleration equals its acceleration, as the reader copies the acceleration group into
  // it.
  b.positioningDeceleration = {10, 20, 30, 40};
  b.imagingAcceleration = {51, 52, 53, 54};
  b.imagingDeceleration = {51, 52, 53, 54};
  b.servoScale = {1000001, 1000002, 1000003, 1000004};
  b.sensorAngleZero = {-120, 340};

  ScanSettings& c = s.mcu1.scan;
  c.trayZero = {980, 2015, 305};
  c.holderZero = {-1500, 2500, 350};
  c.parkPosition = {11, 12, 13, 14};
  c.loadPosition = {21, -22, 23, 24};
  c.serialNumber = "KV-000123";
  c.hardwareVersion = "3.1";
  return s;
}

InstrumentSettings completePair() {
  InstrumentSettings s = requiredValues();
  ScanSettings& c = s.mcu1.scan;
  c.maximumHeatfoilTemperature = 55.5F;
  c.maximumAngles = {0.5 * degree, 1.5 * degree};
  c.maximumLux = {1001, 1002, 1003, 1004, 1005, 1006.5F};
  c.minimumLux = {101, 102, 103, 104, 105, 106.5F};
  c.focusPlan = {0.001F, -0.002F, 10.6F};
  c.focusOffsets = {-1, -2, 3, 4, 5, 6};
  c.generation = 301;
  c.dropletMotionWait = 12;
  c.activateBarcodeReader = true;
  c.barcodesPositions = {203000, 158000, 113000, 90000};
  c.tileMotionCorrection = TileMotionCorrectionSettings{20, 60, 7};
  s.mcu2.maximum = {60.5F, 61.5F, 62.5F, 63.5F};
  s.mcu2.minimum = {10.25F, 11.25F, 12.25F, -13.25F};
  s.mcu2.scanning = {90, 150};
  s.mcu2.idle = {7, 9};
  return s;
}

InstrumentSettings requiredOnlyPair() {
  InstrumentSettings s = requiredValues();
  ScanSettings& c = s.mcu1.scan;
  c.maximumHeatfoilTemperature = 50.0F;
  // Both angles default to 2 degrees in radians.
  c.maximumAngles = {0.03490658503988889, 0.03490658503988889};
  c.maximumLux = {17600, 7300, 5000, 30300, 2300, 10100};
  c.minimumLux = {9900, 3400, 1800, 14400, 800, 4600};
  c.focusPlan = {0.0F, 0.0F, 0.0F};
  c.focusOffsets = {0, 0, 0, 0, 0, 0};
  c.generation = 300;
  c.dropletMotionWait = 4;
  c.activateBarcodeReader = false;
  c.barcodesPositions = {202000, 157000, 112000, 81000};
  // The correction is present with its defaults, and the expected log in the test below has no
  // line for it.
  c.tileMotionCorrection = TileMotionCorrectionSettings{12, 50, 5};
  s.mcu2.maximum = {50.0F, 50.0F, 50.0F, 50.0F};
  s.mcu2.minimum = {15.0F, 15.0F, 15.0F, 15.0F};
  s.mcu2.scanning = {30, 20};
  s.mcu2.idle = {5, 11};
  return s;
}

LoggedLine defaultLine(const std::wstring& name) {
  return {trace, general, L"No " + name + L" object parsed, using the default values"};
}

TEST(InstrumentSettingsReader, CompleteFilesFillEveryField) {
  LogCapture capture;
  const auto settings = readInstrumentSettings(readTestFile("Config.xml"), readTestFile("Calib.xml"));
  ASSERT_TRUE(settings.has_value()) << LibUtils::toString(settings.error());
  Testing::expectSameSettings(*settings, completePair());
  // The full fixtures leave no object missing, so no default line is written.
  EXPECT_TRUE(capture.lines().empty());
}

TEST(InstrumentSettingsReader, RequiredKeysAloneGiveEveryDefaultAndTheirLinesInOrder) {
  LogCapture capture;
  const auto settings =
      readInstrumentSettings(readTestFile("ConfigRequiredOnly.xml"), readTestFile("CalibRequiredOnly.xml"));
  ASSERT_TRUE(settings.has_value()) << LibUtils::toString(settings.error());
  Testing::expectSameSettings(*settings, requiredOnlyPair());
  // temperatures and fan appear twice each, matching the two sub-objects each fills (maximum and
  // minimum, scanning and idle). The eight configuration lines come before the calibration's
  // focusPlan and barcodesPositions, so the configuration is read first.
  EXPECT_EQ(capture.lines(),
            std::vector<LoggedLine>({defaultLine(L"temperatures"), defaultLine(L"temperatures"), defaultLine(L"fan"),
                                     defaultLine(L"fan"), defaultLine(L"maximumAngles"),
                                     defaultLine(L"photodiodes.maximumLux"), defaultLine(L"photodiodes.minimumLux"),
                                     defaultLine(L"focusOffsets"), defaultLine(L"focusPlan"),
                                     defaultLine(L"barcodesPositions")}));
}

TEST(InstrumentSettingsReader, ConfigurationErrorComesFirstAndTheCalibrationIsNotRead) {
  LogCapture capture;
  const auto brokenCalib = XmlDocument::load("CalibRequiredOnly.xml").remove("ledCurrents").bytes();
  const auto brokenConfig = XmlDocument::load("Config.xml").remove("holderZero").bytes();
  // Both files are broken, but only the configuration's holderZero error comes back.
  EXPECT_EQ(errorOf(readInstrumentSettings(brokenConfig, brokenCalib)), L"can't find xml node : holderZero");
  const std::string notXml = "<xml><oops></xml>";
  const auto result = readInstrumentSettings(std::vector<std::uint8_t>(notXml.begin(), notXml.end()),
                                             std::vector<std::uint8_t>(notXml.begin(), notXml.end()));
  EXPECT_EQ(errorOf(result).rfind(L"xml parsing error : ", 0), 0U);
  // The required-only calibration would log default lines if it were read, so the empty log shows
  // the calibration was never reached.
  EXPECT_TRUE(capture.lines().empty());

  // With a sound configuration the calibration's own error comes through unchanged.
  EXPECT_EQ(errorOf(readInstrumentSettings(readTestFile("Config.xml"), brokenCalib)),
            L"can't find xml node : ledCurrents");
}

// config and calib are edits applied to the two complete fixtures; what names the case.
struct OverflowCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> config;
  std::vector<std::pair<std::string, std::string>> calib;
  std::wstring error;  // empty: accepted
};

TEST(InstrumentSettingsReader, SumsThatDoNotFit32BitsAreRefusedNamingTheKey) {
  const std::wstring prefix = L"Value out of range after adding offsets: ";
  // The key named is the first whose sum leaves the range. With ledOpticsCenter at the int32
  // maximum, led1's sum already overflows; at the int32 minimum, led2's -1 goes below.
  // trayZero.optics at the minimum goes below because the calibration lowers optics by 20, as 1000
  // becoming 980 shows.
  const std::vector<OverflowCase> cases{
      {"LED offset plus optics centre", {{"ledOpticsCenter", "2147483647"}}, {}, prefix + L"ledOffsets.led1"},
      {"negative LED offset plus optics centre",
       {{"ledOpticsCenter", "-2147483648"}, {"ledOffsets.led2", "-1"}},
       {},
       prefix + L"ledOffsets.led2"},
      {"largest LED position that fits", {{"ledOpticsCenter", "2147483041"}}, {{"ledOffsets.led6", "6"}}, L""},
      {"calibration LED offset", {}, {{"ledOffsets.led6", "2147483647"}}, prefix + L"ledOffsets.led6"},
      {"tray zero", {}, {{"trayZero.tray", "2147483647"}}, prefix + L"trayZero.tray"},
      {"tray zero below the range", {{"trayZero.optics", "-2147483648"}}, {}, prefix + L"trayZero.optics"},
      {"LED sensor centre offset", {}, {{"ledSensorCenterOffset", "4294967295"}}, prefix + L"ledSensorCenterOffset"},
      {"largest LED sensor centre offset", {}, {{"ledSensorCenterOffset", "4294965795"}}, L""},
  };
  for (const auto& c : cases) {
    XmlDocument config = XmlDocument::load("Config.xml");
    XmlDocument calib = XmlDocument::load("Calib.xml");
    for (const auto& [path, value] : c.config) config.set(path, value);
    for (const auto& [path, value] : c.calib) calib.set(path, value);
    const auto result = readInstrumentSettings(config.bytes(), calib.bytes());
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.what;
    } else {
      ASSERT_FALSE(result.has_value()) << c.what;
      EXPECT_EQ(errorOf(result), c.error) << c.what;
    }
  }
  // 4294967295 minus 4294965795 is 1500, the configuration's part of ledSensorCenterOffset, so
  // this sum lands exactly on the uint32 maximum and is accepted. The 1525 in requiredValues is
  // that 1500 plus the calibration fixture's 25.
  const auto largest =
      readInstrumentSettings(XmlDocument::load("Config.xml").bytes(),
                             XmlDocument::load("Calib.xml").set("ledSensorCenterOffset", "4294965795").bytes());
  ASSERT_TRUE(largest.has_value());
  EXPECT_EQ(largest->mcu1.board.ledSensorCenterOffset, std::numeric_limits<std::uint32_t>::max());
}

}  // namespace
}  // namespace Ondara::LibKelvoController
