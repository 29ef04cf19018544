/*
 * Checks reading and writing of image files. decodeImage turns encoded bytes into a single-channel
 * float picture scaled to 0..1, or into an empty picture when they cannot be decoded. writeImage
 * and encodeTiff store pixels as rounded, saturated 16-bit words and report failures as error
 * strings. A fixture gives each file test its own temporary folder. Helpers read the stored words
 * back through OpenCV, so the checks do not depend on decodeImage alone.
 */
#include <imageprocessing/ImageFiles.h>

#include "TestImages.h"

#include <libutils/Text.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace Ondara::ImageProcessing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using Testing::imageFromRows;
using ::testing::StartsWith;

// Each test gets a fresh folder with a random number in its name, and the folder is removed with
// all its contents afterwards.
class ImageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    m_folder = fs::temp_directory_path() / ("imageprocessing-files-" + std::to_string(seed()));
    fs::create_directories(m_folder);
  }
  void TearDown() override { fs::remove_all(m_folder); }

  /// Wide path of a file in the test folder; file names are UTF-8 on this platform.
  std::wstring widePath(const std::string& name) const { return LibUtils::toWString((m_folder / name).string()); }

  fs::path m_folder;
};

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The stored 16-bit words of an encoded picture, row by row.
std::vector<std::uint16_t> storedWords(const std::vector<std::uint8_t>& bytes) {
  // IMREAD_ANYDEPTH keeps the stored 16-bit depth instead of converting to 8 bits; the expected
  // type shows the file holds a single 16-bit channel.
  const cv::Mat words = cv::imdecode(bytes, cv::IMREAD_ANYDEPTH);
  EXPECT_EQ(words.type(), CV_16UC1);
  std::vector<std::uint16_t> result;
  for (int y = 0; y < words.rows; ++y) {
    for (int x = 0; x < words.cols; ++x) {
      result.push_back(words.at<std::uint16_t>(y, x));
    }
  }
  return result;
}

TEST(DecodeImage, SixteenBitPngScalesToUnitRange) {
  cv::Mat words(1, 3, CV_16UC1);
  words.at<std::uint16_t>(0, 0) = 65535;
  words.at<std::uint16_t>(0, 1) = 0;
  words.at<std::uint16_t>(0, 2) = 32768;
  std::vector<std::uint8_t> png;
  ASSERT_TRUE(cv::imencode(".png", words, png));

  const Image image = decodeImage(png);
  EXPECT_EQ(image.type(), CV_32FC1);
  EXPECT_EQ(image.size(), (Size{3, 1}));
  EXPECT_FLOAT_EQ(image.pixel({0, 0}), 1.0F);
  EXPECT_FLOAT_EQ(image.pixel({1, 0}), 0.0F);
  // 32768 / 65535 is slightly above one half, which shows the scaling divides by 65535.
  EXPECT_FLOAT_EQ(image.pixel({2, 0}), static_cast<float>(32768.0 / 65535.0));
}

// Undecodable bytes do not throw; the result is an empty 0 × 0 image.
TEST(DecodeImage, UndecodableBytesGiveEmptyImage) { EXPECT_EQ(decodeImage({1, 2, 3, 4, 5}).size(), (Size{0, 0})); }

// A zero-length calibration file must look like any other unreadable picture, not throw.
TEST(DecodeImage, DecodeOfNoBytesGivesEmptyImage) { EXPECT_EQ(decodeImage({}).size(), (Size{0, 0})); }

TEST_F(ImageFiles, WriteStoresRoundedSaturatedWords) {
  const fs::path path = m_folder / "words.tif";
  ASSERT_TRUE(writeImage(widePath("words.tif"), imageFromRows({{0.25F, 1.2F, -0.1F, 1.0F}})));
  // 0.25 × 65535 = 16383.75 rounds to 16384, 1.2 saturates at 65535 and -0.1 at 0.
  EXPECT_THAT(storedWords(readFile(path)), ElementsAre(16384, 65535, 0, 65535));
}

TEST_F(ImageFiles, WrittenFilesDecodeBackWithinOneStep) {
  const Image original = imageFromRows({{0.0F, 0.25F, 0.5F}, {0.123456F, 0.999F, 1.0F}});
  // Both TIFF and PNG are written, and the third name checks that a non-ASCII file name survives
  // the conversion to a wide path.
  for (const char* name : {"round.tif", "round.png", "\xC3\xA9t\xC3\xA9.tif"}) {
    const auto written = writeImage(widePath(name), original);
    ASSERT_TRUE(written) << name;
    const Image decoded = decodeImage(readFile(m_folder / name));
    ASSERT_EQ(decoded.size(), original.size()) << name;
    for (std::size_t y = 0; y < original.height(); ++y) {
      for (std::size_t x = 0; x < original.width(); ++x) {
        // One step of 16-bit quantisation, 1 / 65535, is the allowed error after the round trip.
        EXPECT_NEAR(decoded.pixel({x, y}), original.pixel({x, y}), 1.0 / 65535) << name;
      }
    }
  }
}

TEST_F(ImageFiles, WriteIntoMissingFolderFails) {
  const std::wstring path = widePath("missing/tile.tif");
  const auto written = writeImage(path, Image(Size{2, 2}, 0.5));
  ASSERT_FALSE(written);
  // A plain write failure gives the message with the path and nothing after it.
  EXPECT_EQ(written.error(), L"Failed to write image " + path);
}

TEST_F(ImageFiles, ThrowingWriterIsReportedWithItsMessage) {
  const std::wstring path = widePath("tile.unknown");
  // An extension with no encoder makes the writer throw; the exception text must follow the colon,
  // which the length check below confirms is not empty.
  const auto written = writeImage(path, Image(Size{2, 2}, 0.5));
  ASSERT_FALSE(written);
  EXPECT_THAT(written.error(), StartsWith(L"Failed to write image " + path + L": "));
  EXPECT_GT(written.error().size(), (L"Failed to write image " + path + L": ").size());
}

TEST(EncodeTiff, GivesCompleteTiffFile) {
  const auto bytes = encodeTiff(imageFromRows({{0.25F, 1.0F}, {0.0F, 0.5F}}));
  ASSERT_TRUE(bytes);
  ASSERT_GE(bytes->size(), 4U);
  // The first four bytes are the little-endian TIFF signature.
  EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 4), std::string("II*\0", 4));
  // 0.5 × 65535 = 32767.5 rounds up to 32768.
  EXPECT_THAT(storedWords(*bytes), ElementsAre(16384, 65535, 0, 32768));
  const Image decoded = decodeImage(*bytes);
  EXPECT_EQ(decoded.size(), (Size{2, 2}));
  EXPECT_NEAR(decoded.pixel({1, 1}), 0.5, 1.0 / 65535);
}

// The encoder refuses a picture without pixels; that must come back as an error, not as a body.
TEST(EncodeTiff, EncodeTiffReportsEncoderFailure) {
  const auto bytes = encodeTiff(Image());
  ASSERT_FALSE(bytes);
  EXPECT_THAT(bytes.error(), StartsWith(L"Failed to encode image as TIFF"));
}

}  // namespace
}  // namespace Ondara::ImageProcessing
