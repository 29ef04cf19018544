/*
 * Tests readStitchingSettings, which reads stitching parameters from the bytes of a setting file.
 * Each test loads the ImageProcessing.xml fixture through XmlDocument, edits it by dotted key with
 * remove or set, and passes the resulting bytes in. The cases pin down several rules: which keys
 * are required and how their errors name them, the limits on integer text, the defaults of the two
 * switches, the reading order that decides which failure is reported, and that document-level
 * errors come before any key error.
 */
#include "config/StitchingSettingsReader.h"

#include "ExpectedText.h"
#include "XmlDocument.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Ondara::LibKelvoController {
namespace {

using Testing::XmlDocument;
using TestSupport::errorOf;

// Dotted paths of every key read as an unsigned 32-bit integer. They also build the expected
// "Unable to find <key>" texts.
const std::vector<std::string> integerKeys{"matching.reference_channel",
                                           "tile.width",
                                           "tile.height",
                                           "overlap.vertical",
                                           "overlap.horizontal",
                                           "matching.ref.windowWidth_12",
                                           "matching.ref.windowHeight_12",
                                           "matching.ref.windowWidth_AB",
                                           "matching.ref.windowHeight_AB",
                                           "matching.search.width_12",
                                           "matching.search.height_12",
                                           "matching.search.width_AB",
                                           "matching.search.height_AB",
                                           "ransac.threshold"};

// Loaded again on each call, so every edit starts from the fixture as stored.
XmlDocument complete() { return XmlDocument::load("ImageProcessing.xml"); }

TEST(StitchingSettingsReader, FillsEveryFieldByName) {
  const auto settings = readStitchingSettings(complete().bytes());
  ASSERT_TRUE(settings.has_value());
  // Expected values come from the fixture. The distinct numbers (201 to 204, 301 to 304) catch a
  // swap between the 12 and AB windows or between width and height.
  EXPECT_EQ(settings->tileWidth, 1936U);
  EXPECT_EQ(settings->tileHeight, 1216U);
  EXPECT_EQ(settings->overlapVertical, 120U);
  EXPECT_EQ(settings->overlapHorizontal, 110U);
  EXPECT_EQ(settings->refWindowWidth12, 201U);
  EXPECT_EQ(settings->refWindowHeight12, 202U);
  EXPECT_EQ(settings->searchWidth12, 301U);
  EXPECT_EQ(settings->searchHeight12, 302U);
  EXPECT_EQ(settings->refWindowWidthAB, 203U);
  EXPECT_EQ(settings->refWindowHeightAB, 204U);
  EXPECT_EQ(settings->searchWidthAB, 303U);
  EXPECT_EQ(settings->searchHeightAB, 304U);
  EXPECT_EQ(settings->ransacThreshold, 4U);
  EXPECT_EQ(settings->ransacDesiredInlierProbability, 0.99);
  EXPECT_EQ(settings->ransacEstimatedInlierRatio, 0.5);
  EXPECT_EQ(settings->referenceChannel, 3U);
  // The fixture sets both switches opposite to their defaults, so a value ignored in favour of the
  // default would show.
  EXPECT_FALSE(settings->writeFlatDebugImages);
  EXPECT_TRUE(settings->cropStitchedToFinalSize);
}

TEST(StitchingSettingsReader, SwitchesTakeTheirDefaultsWhenMissingOrNotABool) {
  struct Case {
    std::optional<std::string> writeFlat;
    std::optional<std::string> crop;
    bool expectedWriteFlat;
    bool expectedCrop;
  };
  // The defaults are writeFlat true and crop false. "no", "yes" and "2" fall back to them, while
  // "0", "1", "false" and "true" are read. In the other rows the value read and the default agree,
  // so those rows cannot tell them apart.
  const std::vector<Case> cases{{std::nullopt, std::nullopt, true, false},
                                {"0", "1", false, true},
                                {"false", "true", false, true},
                                {"no", "yes", true, false},
                                {"True", "2", true, false},
                                {" 1 ", " false ", true, false}};
  for (const auto& c : cases) {
    XmlDocument document = complete();
    // Both switches are removed first, so each case contains only the ones it lists.
    document.remove("writeFlatDebugImages").remove("cropStitchedToFinalSize");
    if (c.writeFlat) document.set("writeFlatDebugImages", *c.writeFlat);
    if (c.crop) document.set("cropStitchedToFinalSize", *c.crop);
    const auto settings = readStitchingSettings(document.bytes());
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->writeFlatDebugImages, c.expectedWriteFlat) << c.writeFlat.value_or("(none)");
    EXPECT_EQ(settings->cropStitchedToFinalSize, c.expectedCrop) << c.crop.value_or("(none)");
  }
}

TEST(StitchingSettingsReader, EachRequiredKeyIsNamedWhenMissingOrMalformed) {
  std::vector<std::string> requiredKeys = integerKeys;
  requiredKeys.insert(requiredKeys.end(), {"ransac.desiredInlierProbability", "ransac.estimatedInlierRatio"});
  // A removed key and the unparsable text "x" give the same error naming the full dotted path. The
  // two floating-point ransac keys are required as well.
  for (const auto& key : requiredKeys) {
    const std::wstring expected = L"Unable to find " + std::wstring(key.begin(), key.end());
    EXPECT_EQ(errorOf(readStitchingSettings(complete().remove(key).bytes())), expected);
    EXPECT_EQ(errorOf(readStitchingSettings(complete().set(key, "x").bytes())), expected);
  }
}

TEST(StitchingSettingsReader, IntegerKeysRefuseFractionsNegativesAndValuesAbove32Bits) {
  for (const auto& key : integerKeys) {
    const std::wstring expected = L"Unable to find " + std::wstring(key.begin(), key.end());
    // 4294967296 is 2^32, one past the 32-bit range; it is refused along with a fraction and a
    // negative number.
    for (const std::string value : {"2.5", "4294967296", "-1"}) {
      EXPECT_EQ(errorOf(readStitchingSettings(complete().set(key, value).bytes())), expected) << key << " " << value;
    }
  }
  // 4294967295 (2^32 - 1) is the largest value accepted.
  const auto largest = readStitchingSettings(complete().set("tile.width", "4294967295").bytes());
  ASSERT_TRUE(largest.has_value());
  EXPECT_EQ(largest->tileWidth, 4294967295U);
}

TEST(StitchingSettingsReader, FirstFailingKeyInReadingOrderIsReported) {
  // tile.width is read before ransac.threshold, so it is the one named. In the second case the
  // whole tile element is gone, yet matching.reference_channel is named, so it is read before the
  // tile keys.
  EXPECT_EQ(errorOf(readStitchingSettings(complete().remove("tile.width").remove("ransac.threshold").bytes())),
            L"Unable to find tile.width");
  EXPECT_EQ(errorOf(readStitchingSettings(complete().remove("tile").remove("matching.reference_channel").bytes())),
            L"Unable to find matching.reference_channel");
}

TEST(StitchingSettingsReader, ValuesOutsideTheirUsefulRangeArePassedOn) {
  // Channel 9 and a probability of 1.5 come back unchanged, with no range check.
  const auto settings = readStitchingSettings(
      complete().set("matching.reference_channel", "9").set("ransac.desiredInlierProbability", "1.5").bytes());
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->referenceChannel, 9U);
  EXPECT_EQ(settings->ransacDesiredInlierProbability, 1.5);
}

TEST(StitchingSettingsReader, DocumentErrorsComeFirst) {
  const std::string wrongRoot = "<settings><tile><width>1</width></tile></settings>";
  // A wrong root is reported before any key lookup.
  EXPECT_EQ(errorOf(readStitchingSettings(std::vector<std::uint8_t>(wrongRoot.begin(), wrongRoot.end()))),
            L"can't find xml node : xml");
  const std::string broken = "<xml><tile></xml>";
  const auto result = readStitchingSettings(std::vector<std::uint8_t>(broken.begin(), broken.end()));
  // Broken markup gives the parser's message, with its own prefix and the placeholder file name.
  EXPECT_EQ(errorOf(result).rfind(L"xml parsing error : <unspecified file>", 0), 0U);
}

}  // namespace
}  // namespace Ondara::LibKelvoController
