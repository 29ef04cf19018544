/*
 * Tests readInstrumentSettings with the Config.xml fixture held fixed and the Calib.xml fixture
 * edited per test through XmlDocument. The tests pin down how calibration offsets are added to
 * configuration values. They also check which calibration entries fall back to defaults, singly or
 * as whole objects, and which of those fall-backs write a trace line. They further cover when
 * tileMotionCorrection is switched off, and which error text the first failing required entry
 * produces.
 */
#include "config/InstrumentSettingsReader.h"

#include "ExpectedText.h"
#include "LogCapture.h"
#include "XmlDocument.h"

#include <libutils/Text.h>

#include <gtest/gtest.h>

#include <optional>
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

XmlDocument complete() { return XmlDocument::load("Calib.xml"); }

// Every test pairs its calibration with the unedited configuration, so differences in the result
// come from the calibration alone.
tl::expected<InstrumentSettings, std::wstring> read(const XmlDocument& calib) {
  return readInstrumentSettings(readTestFile("Config.xml"), calib.bytes());
}

TEST(CalibrationReader, OffsetsAreAddedAndOtherConfigurationValuesKept) {
  const auto settings = read(complete());
  ASSERT_TRUE(settings.has_value());
  const ScanSettings& scan = settings->mcu1.scan;
  // ConfigurationReaderTest reads a tray zero optics of 1000 from Config.xml alone. The expected
  // 980 is that value after the calibration's offset is added.
  EXPECT_EQ(std::make_tuple(scan.trayZero.optics, scan.trayZero.tray, scan.trayZero.focus),
            std::make_tuple(980, 2015, 305));
  EXPECT_EQ(std::make_tuple(scan.holderZero.optics, scan.holderZero.tray, scan.holderZero.focus),
            std::make_tuple(-1500, 2500, 350));
  EXPECT_EQ(settings->mcu1.board.ledSensorCenterOffset, 1525U);
  // Config offset + optics centre + calibration offset, "led1" being channel 0.
  EXPECT_EQ(settings->mcu1.board.ledPositions, (LedValues<std::int32_t>{5101, 5202, 5303, 5404, 5505, 5594}));
  EXPECT_EQ(settings->mcu1.board.ledCurrents, (LedCurrents{701, 702, 703, 704, 705, 706, 707}));
}

TEST(CalibrationReader, OptionalValuesTakeTheirDefaults) {
  LogCapture capture;
  const auto settings = read(complete()
                                 .remove("instrument.generation")
                                 .remove("activateBarcodeReader")
                                 .remove("barcodesPositions.chip3")
                                 .remove("barcodesPositions.chip2")
                                 .remove("barcodesPositions.chip1")
                                 .remove("focusPlan.tray")
                                 .set("focusPlan.optics", "0.001")
                                 .set("focusPlan.offset", "10.6"));
  ASSERT_TRUE(settings.has_value());
  const ScanSettings& scan = settings->mcu1.scan;
  // A missing generation gives 300 here, while ConfigurationReaderTest gets 0 when no calibration
  // is read, so this default is applied on the calibration side.
  EXPECT_EQ(scan.generation, 300U);
  EXPECT_FALSE(scan.activateBarcodeReader);
  EXPECT_EQ(std::make_tuple(scan.barcodesPositions.chip3, scan.barcodesPositions.chip2, scan.barcodesPositions.chip1,
                            scan.barcodesPositions.holder),
            std::make_tuple(202000, 157000, 112000, 90000));
  EXPECT_EQ(std::make_tuple(scan.focusPlan.opticsSlope, scan.focusPlan.traySlope, scan.focusPlan.offset),
            std::make_tuple(0.001F, 0.0F, 10.6F));
  // Single missing values default without a log line; only a missing object writes one.
  EXPECT_TRUE(capture.lines().empty());
}

TEST(CalibrationReader, MalformedOptionalValuesTakeTheirDefaults) {
  const auto settings = read(complete()
                                 .set("instrument.generation", "-3")
                                 .set("activateBarcodeReader", "yes")
                                 .set("barcodesPositions.holder", "far")
                                 .set("focusPlan.offset", "1,5"));
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->mcu1.scan.generation, 300U);
  EXPECT_FALSE(settings->mcu1.scan.activateBarcodeReader);
  // 81000 is the holder default, unlike the 90000 the fixture gives when holder is left alone.
  EXPECT_EQ(settings->mcu1.scan.barcodesPositions.holder, 81000);
  EXPECT_EQ(settings->mcu1.scan.focusPlan.offset, 0.0F);
}

TEST(CalibrationReader, MissingOptionalObjectsLogTheirLinesButTileMotionDoesNot) {
  LogCapture capture;
  const auto settings = read(complete().remove("barcodesPositions").remove("focusPlan").remove("tileMotionCorrection"));
  ASSERT_TRUE(settings.has_value());
  const ScanSettings& scan = settings->mcu1.scan;
  EXPECT_EQ(std::make_tuple(scan.barcodesPositions.chip3, scan.barcodesPositions.chip2, scan.barcodesPositions.chip1,
                            scan.barcodesPositions.holder),
            std::make_tuple(202000, 157000, 112000, 81000));
  // A missing tileMotionCorrection still yields a correction holding the defaults 12, 50 and 5,
  // and the expected log below has no line for it.
  ASSERT_TRUE(scan.tileMotionCorrection.has_value());
  EXPECT_EQ(std::make_tuple(scan.tileMotionCorrection->maxTranslation, scan.tileMotionCorrection->outliersThreshold,
                            scan.tileMotionCorrection->outliersAperture),
            std::make_tuple(12U, 50U, 5U));
  // The focusPlan line comes before the barcodesPositions line, which fixes the order in which the
  // two objects are read.
  EXPECT_EQ(capture.lines(), std::vector<LoggedLine>(
                                 {{trace, general, L"No focusPlan object parsed, using the default values"},
                                  {trace, general, L"No barcodesPositions object parsed, using the default values"}}));
}

// One edit of tileMotionCorrection: set holds path and value pairs, removed holds paths, and
// expected holds the three values, or nullopt when the correction is off.
struct TileMotionCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> set;
  std::vector<std::string> removed;
  std::optional<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> expected;
};

TEST(CalibrationReader, TileMotionCorrectionSwitchesOffOnlyOnAFalseIsEnabled) {
  using Values = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;
  // Only isEnabled as "0" or "false" turns the correction off; "yes" and a missing isEnabled leave
  // it on. Each of the three values falls back to its own default when it is missing or negative,
  // while the others keep their file values.
  const std::vector<TileMotionCase> cases{
      {"enabled", {}, {}, Values{20, 60, 7}},
      {"isEnabled 0", {{"tileMotionCorrection.isEnabled", "0"}}, {}, std::nullopt},
      {"isEnabled false", {{"tileMotionCorrection.isEnabled", "false"}}, {}, std::nullopt},
      {"isEnabled yes", {{"tileMotionCorrection.isEnabled", "yes"}}, {}, Values{20, 60, 7}},
      {"no isEnabled", {}, {"tileMotionCorrection.isEnabled"}, Values{20, 60, 7}},
      {"values default one by one",
       {{"tileMotionCorrection.OutliersThreshold", "-1"}},
       {"tileMotionCorrection.MaxTranslation"},
       Values{12, 50, 7}},
      {"empty element",
       {},
       {"tileMotionCorrection.isEnabled", "tileMotionCorrection.MaxTranslation",
        "tileMotionCorrection.OutliersThreshold", "tileMotionCorrection.OutliersAperture"},
       Values{12, 50, 5}},
  };
  for (const auto& c : cases) {
    // complete() loads a fresh copy of the fixture, so each case starts from the unedited
    // calibration.
    const auto settings = read(complete().change(c.removed, c.set));
    // An ASSERT ends the whole test at the first failing case; what names that case in the
    // message.
    ASSERT_TRUE(settings.has_value()) << c.what;
    const auto& correction = settings->mcu1.scan.tileMotionCorrection;
    ASSERT_EQ(correction.has_value(), c.expected.has_value()) << c.what;
    if (correction) {
      EXPECT_EQ(
          std::make_tuple(correction->maxTranslation, correction->outliersThreshold, correction->outliersAperture),
          *c.expected)
          << c.what;
    }
  }
}

TEST(CalibrationReader, SerialNumberKeepsItsBlanks) {
  const auto settings = read(complete().set("instrument.SN", "  KV 7  ").set("instrument.hwVersion", ""));
  ASSERT_TRUE(settings.has_value());
  // The serial number is taken with its leading and trailing blanks, and an empty hwVersion
  // becomes an empty string rather than an error.
  EXPECT_EQ(settings->mcu1.scan.serialNumber, "  KV 7  ");
  EXPECT_EQ(settings->mcu1.scan.hardwareVersion, "");
}

// removed lists paths to delete, changed lists path and value pairs to set, and error is the exact
// text expected.
struct ErrorCase {
  std::vector<std::string> removed;
  std::vector<std::pair<std::string, std::string>> changed;
  std::wstring error;
};

TEST(CalibrationReader, FirstMissingOrMalformedEntryIsTheError) {
  // Values read from the root report their full path: removing instrument still names
  // instrument.SN. Values inside a node fetched with getNode report only their own name, as led7,
  // tray and roll show. With both sensorAngleZero.pitch and servoScale removed, servoScale is
  // named, so it is read first. Negative text is refused for servoScale.tray and
  // ledSensorCenterOffset, and a fraction is refused for roll.
  const std::vector<ErrorCase> cases{
      {{"instrument.SN"}, {}, L"Unable to find instrument.SN"},
      {{"instrument"}, {}, L"Unable to find instrument.SN"},
      {{"instrument.hwVersion"}, {}, L"Unable to find instrument.hwVersion"},
      {{"trayZero"}, {}, L"can't find xml node : trayZero"},
      {{"servoScale"}, {}, L"can't find xml node : servoScale"},
      {{"ledOffsets"}, {}, L"can't find xml node : ledOffsets"},
      {{"ledCurrents"}, {}, L"can't find xml node : ledCurrents"},
      {{"sensorAngleZero"}, {}, L"can't find xml node : sensorAngleZero"},
      {{"ledSensorCenterOffset"}, {}, L"Unable to find ledSensorCenterOffset"},
      {{"ledCurrents.led7"}, {}, L"Unable to find led7"},
      {{"sensorAngleZero.pitch", "servoScale"}, {}, L"can't find xml node : servoScale"},
      {{}, {{"servoScale.tray", "-1"}}, L"Unable to find tray"},
      {{}, {{"sensorAngleZero.roll", "0.5"}}, L"Unable to find roll"},
      {{}, {{"ledSensorCenterOffset", "-25"}}, L"Unable to find ledSensorCenterOffset"},
  };
  for (const auto& c : cases) {
    const auto result = read(complete().change(c.removed, c.changed));
    // On failure the expected error is printed, converted to narrow text for gtest.
    ASSERT_FALSE(result.has_value()) << LibUtils::toString(c.error);
    EXPECT_EQ(errorOf(result), c.error);
  }
}

TEST(CalibrationReader, NoDefaultLineIsLoggedAfterARequiredEntryFails) {
  LogCapture capture;
  // focusPlan and barcodesPositions are missing too. Still, the failure of the required
  // ledSensorCenterOffset leaves the log empty, so their default lines are never written.
  const auto result = read(complete().remove("ledSensorCenterOffset").remove("focusPlan").remove("barcodesPositions"));
  EXPECT_EQ(errorOf(result), L"Unable to find ledSensorCenterOffset");
  EXPECT_TRUE(capture.lines().empty());
}

TEST(CalibrationReader, DocumentErrors) {
  // The text parses, but its root element is not xml, which getXmlRoot reports.
  const std::string wrongRoot = "<calib><instrument/></calib>";
  EXPECT_EQ(errorOf(readInstrumentSettings(readTestFile("Config.xml"), {wrongRoot.begin(), wrongRoot.end()})),
            L"can't find xml node : xml");
  const std::string broken = "<xml><instrument></xml>";
  // Only the start of the message is compared, since the remainder is the XML reader's own
  // description of the parse failure.
  EXPECT_EQ(errorOf(readInstrumentSettings(readTestFile("Config.xml"), {broken.begin(), broken.end()}))
                .rfind(L"xml parsing error : <unspecified file>", 0),
            0U);
}

}  // namespace
}  // namespace Ondara::LibKelvoController
