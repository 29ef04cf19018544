/*
 * Tests for loading the LED calibration pictures through a file reader. RecordingFiles serves
 * named byte vectors from a map and logs each name requested, and addAllPictures fills it with one
 * distinct picture per entry of ledCalibrationFileNames. Each test then checks what
 * loadLedCalibrationImages or readFiles returns and which reads took place. The read log is what
 * lets the tests prove the reading order and that loading stops at the first failing file.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ExpectedText.h"
#include "config/LedCalibrationImages.h"

namespace Ondara::LibKelvoController {
namespace {

using Bytes = std::vector<std::uint8_t>;
using TestSupport::errorOf;

/// Files held in memory; a missing one fails like the file half does. Records every read.
class RecordingFiles : public ISettingFileReader {
 public:
  // The name is logged before the lookup, so a failed read is recorded too. The error text widens
  // each char of the name to a wchar_t one by one.
  tl::expected<Bytes, std::wstring> readFile(const std::string& name) override {
    reads.push_back(name);
    const auto found = files.find(name);
    if (found == files.end()) return tl::make_unexpected(L"missing " + std::wstring(name.begin(), name.end()));
    return found->second;
  }

  // Contents served by readFile, keyed by file name; tests erase or overwrite entries to make a
  // read fail or return nothing.
  std::map<std::string, Bytes> files;
  // Every requested name in call order, failed reads included.
  std::vector<std::string> reads;
};

/// Every picture present; LED n holds the bytes n, n, n (four of them for LED6, so sizes differ too).
void addAllPictures(RecordingFiles& files) {
  // Index led gets the value led + 1, so the picture of LED n is filled with byte n. Index 5
  // (LED6) gets four bytes instead of three, so a mix-up is also caught by size.
  for (std::size_t led = 0; led < ledCalibrationFileNames.size(); ++led) {
    const auto value = static_cast<std::uint8_t>(led + 1);
    files.files[ledCalibrationFileNames[led]] = Bytes(led == 5 ? 4 : 3, value);
  }
}

// Builds the 1-based LED file name; the tests rely on it matching the entries of
// ledCalibrationFileNames.
std::string pictureName(int led) {
  return "calibrationIllumination_binned2_LED" + std::to_string(led) + "_mirrored.png";
}

TEST(LedCalibrationImages, SixPicturesAreKeyedByLightEngineChannelInReadingOrder) {
  RecordingFiles files;
  addAllPictures(files);
  const auto images = loadLedCalibrationImages(files);
  ASSERT_TRUE(images);
  ASSERT_EQ(images->size(), 6U);
  std::uint64_t expectedKey = 0;
  // The map yields keys in ascending order, and key k must hold the picture of LED k + 1: key 0
  // gets LED1's Bytes(3, 1) and key 5 gets LED6's Bytes(4, 6).
  for (const auto& [channel, bytes] : *images) {
    EXPECT_EQ(channel.index, expectedKey);
    EXPECT_EQ(bytes, files.files[pictureName(static_cast<int>(expectedKey) + 1)]);
    ++expectedKey;
  }
  EXPECT_EQ(images->at(ChannelVolpiIndex{0}), Bytes(3, 1));
  EXPECT_EQ(images->at(ChannelVolpiIndex{5}), Bytes(4, 6));
  const std::vector<std::string> tableOrder{pictureName(1), pictureName(2), pictureName(3),
                                            pictureName(4), pictureName(5), pictureName(6)};
  // Six reads in table order, with no name read twice.
  EXPECT_EQ(files.reads, tableOrder);
}

TEST(LedCalibrationImages, FirstMissingPictureEndsTheLoadingWithItsOwnText) {
  struct Case {
    std::vector<int> missing;
    int failing;
  };
  // Each case gives the LEDs removed and the one the error must name. With LEDs 2 and 5 removed,
  // LED2 is named and exactly 2 reads happen, because nothing is read after the first failure.
  for (const Case& test : {Case{{3}, 3}, Case{{2, 5}, 2}, Case{{6}, 6}, Case{{1, 2, 3, 4, 5, 6}, 1}}) {
    RecordingFiles files;
    addAllPictures(files);
    for (const int led : test.missing) files.files.erase(pictureName(led));
    const auto images = loadLedCalibrationImages(files);
    const std::string failing = pictureName(test.failing);
    EXPECT_EQ(errorOf(images), L"missing " + std::wstring(failing.begin(), failing.end()));
    ASSERT_EQ(files.reads.size(), static_cast<std::size_t>(test.failing));
    EXPECT_EQ(files.reads.back(), failing);
  }
}

TEST(LedCalibrationImages, EmptyPictureIsAnEntryLikeAnyOther) {
  RecordingFiles files;
  addAllPictures(files);
  // A zero-byte file still counts as found: key 3 (LED4) is present and empty.
  files.files[pictureName(4)] = Bytes{};
  const auto images = loadLedCalibrationImages(files);
  ASSERT_TRUE(images);
  EXPECT_EQ(images->size(), 6U);
  EXPECT_TRUE(images->at(ChannelVolpiIndex{3}).empty());
}

TEST(LedCalibrationImages, ReadFilesOfOneNameGivesThatFileOrItsError) {
  RecordingFiles files;
  files.files["Config.xml"] = Bytes{'<', '/', '>'};
  // One name gives a vector of one element holding that file's bytes. A missing name gives the
  // reader's error text unchanged.
  const auto one = readFiles(files, {"Config.xml"});
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1U);
  EXPECT_EQ(one->front(), (Bytes{'<', '/', '>'}));
  EXPECT_EQ(errorOf(readFiles(files, {"Calib.xml"})), L"missing Calib.xml");
}

}  // namespace
}  // namespace Ondara::LibKelvoController
