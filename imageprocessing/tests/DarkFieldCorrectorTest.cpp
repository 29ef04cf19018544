/*
 * Checks how a dark-field corrector is built from a dark frame and then applied. The factory
 * refuses empty dark frames and any type other than 32-bit float. correct() subtracts the
 * corrector's own copy of the dark frame from the frame in place and clamps at zero. It refuses
 * frames whose size or type differs from the dark frame.
 */
#include <imageprocessing/DarkFieldCorrectorFactory.h>

#include "TestImages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Ondara::ImageProcessing {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatNear;
using Testing::imageFromRows;
using Testing::pixelsOf;

// Uses EXPECT rather than ASSERT because gtest's fatal assertions only work in functions returning
// void; a failed factory call yields a null pointer here.
std::unique_ptr<IDarkFieldCorrector> createCorrector(const Image& dark) {
  auto corrector = DarkFieldCorrectorFactory().create(dark);
  EXPECT_TRUE(corrector);
  return corrector ? std::move(*corrector) : nullptr;
}

TEST(DarkFieldCorrectorFactory, RefusesUnusableDarkFrames) {
  struct Case {
    Image dark;
    std::wstring error;
  };
  // The 64-bit float case shows that only CV_32F is accepted, not any floating type; an empty
  // frame gets its own message.
  const Case cases[] = {
      {Image(), L"Cannot initialize DarkFieldCorrector with an empty frame."},
      {Image(cv::Mat(4, 4, CV_8UC1, cv::Scalar(2))), L"Expecting calibration frame in 32bits floating point format."},
      {Image(cv::Mat(4, 4, CV_64FC1, cv::Scalar(0.1))),
       L"Expecting calibration frame in 32bits floating point format."},
  };
  for (const Case& c : cases) {
    const auto corrector = DarkFieldCorrectorFactory().create(c.dark);
    ASSERT_FALSE(corrector);
    EXPECT_EQ(corrector.error(), c.error);
  }
}

TEST(DarkFieldCorrector, SubtractsDarkAndStopsAtZero) {
  const auto corrector = createCorrector(imageFromRows({{0.10F, 0.10F, 0.0F}}));
  // Per pixel: 0.30 - 0.10 = 0.20, 0.05 - 0.10 = -0.05 which is clamped to 0, and 0.7 - 0.0 = 0.7.
  Image frame = imageFromRows({{0.30F, 0.05F, 0.7F}});
  const auto corrected = corrector->correct(frame);
  ASSERT_TRUE(corrected);
  const auto expected = ElementsAre(FloatNear(0.20F, 1e-6F), 0.0F, 0.7F);
  EXPECT_THAT(pixelsOf(*corrected)[0], expected);
  // The frame itself now holds the corrected values, so correct() writes into its argument.
  EXPECT_THAT(pixelsOf(frame)[0], expected);

  // The result shares the frame's pixels: no picture is copied.
  EXPECT_EQ(corrected->mat().data, frame.mat().data);
}

TEST(DarkFieldCorrector, KeepsItsOwnCopyOfTheDarkFrame) {
  Image dark = imageFromRows({{0.1F, 0.1F}});
  const auto corrector = createCorrector(dark);
  // Changing the caller's dark frame after creation must not reach the corrector: both results
  // stay 0.3 - 0.1 = 0.2.
  dark.setPixel({0, 0}, 0.5F);
  Image frame = imageFromRows({{0.3F, 0.3F}});
  EXPECT_THAT(pixelsOf(*corrector->correct(frame))[0], ElementsAre(FloatNear(0.2F, 1e-6F), FloatNear(0.2F, 1e-6F)));
}

TEST(DarkFieldCorrector, RefusesFramesThatDoNotMatchTheDarkFrame) {
  const auto corrector = createCorrector(Image(Size{100, 80}, 0.1));
  struct Case {
    Image frame;
    std::wstring error;
  };
  // Swapping width 100 and height 80 keeps the pixel count but is still refused; the 8-bit frame
  // has the right size, so only its type fails. The array is not const because correct() writes
  // into the frame it is given.
  Case cases[] = {
      {Image(Size{100, 81}, 0.5), L"Input frame and dark frame must have the same size."},
      {Image(Size{80, 100}, 0.5), L"Input frame and dark frame must have the same size."},
      {Image(cv::Mat(80, 100, CV_8UC1, cv::Scalar(9))), L"Input frame and dark frame must have the same type."},
  };
  for (Case& c : cases) {
    const auto corrected = corrector->correct(c.frame);
    ASSERT_FALSE(corrected);
    EXPECT_EQ(corrected.error(), c.error);
  }
}

}  // namespace
}  // namespace Ondara::ImageProcessing
