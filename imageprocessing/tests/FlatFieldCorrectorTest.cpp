/*
 * Checks the flat-field corrector. The factory refuses empty frames, non-32-bit-float frames and
 * frames whose mean is not above zero, and it stores 1 / mean as the scale factor. correct()
 * returns a new image of frame × calibration × scale, clamped at 1 from above only, and leaves the
 * input frame untouched. Frames of another type or size are refused with an error string.
 */
#include <imageprocessing/FlatFieldCorrectorFactory.h>

#include "TestImages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace Ondara::ImageProcessing {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatNear;
using Testing::imageFromRows;
using Testing::pixelsOf;

TEST(FlatFieldCorrectorFactory, RefusesUnusableCalibrationFrames) {
  struct Case {
    const char* name;
    Image calibration;
    std::wstring error;
  };
  // The negative-mean case, (-0.5 + 0.25) / 2 = -0.125, gets the same message as a zero mean, so
  // the mean must be strictly positive.
  const Case cases[] = {
      {"empty", Image(), L"Cannot initialize FlatFieldCorrector with an empty frame."},
      {"8-bit", Image(cv::Mat(2, 2, CV_8UC1, cv::Scalar(100))),
       L"Expecting calibration frame in 32bits floating point format."},
      {"zeros", Image(Size{4, 3}, 0.0), L"Calibration frame mean intensity value cannot be 0."},
      {"negative mean", imageFromRows({{-0.5F, 0.25F}}), L"Calibration frame mean intensity value cannot be 0."},
  };
  for (const Case& c : cases) {
    const auto corrector = FlatFieldCorrectorFactory().create(c.calibration);
    ASSERT_FALSE(corrector) << c.name;
    EXPECT_EQ(corrector.error(), c.error) << c.name;
  }
}

// One NaN pixel makes the mean NaN; dividing by it would make every corrected pixel NaN.
TEST(FlatFieldCorrectorFactory, NanMeanCalibrationIsRefused) {
  const auto corrector =
      FlatFieldCorrectorFactory().create(imageFromRows({{0.5F, std::numeric_limits<float>::quiet_NaN()}}));
  ASSERT_FALSE(corrector);
  EXPECT_EQ(corrector.error(), L"Calibration frame mean intensity value cannot be 0.");
}

TEST(FlatFieldCorrector, MultipliesByNormalisedCalibrationAndClampsAtOne) {
  Image calibration = imageFromRows({{1.0F, 0.5F}});
  const auto corrector = FlatFieldCorrectorFactory().create(calibration);
  ASSERT_TRUE(corrector);
  // The mean of {1.0, 0.5} is 0.75, so the factor is 1 / 0.75 ≈ 1.333.
  EXPECT_NEAR((*corrector)->getScaleFactor(), 1.0 / 0.75, 1e-12);

  calibration.setPixel({1, 0}, 1.0F);  // the corrector keeps its own copy
  const Image frame = imageFromRows({{0.9F, 0.9F}});
  const auto corrected = (*corrector)->correct(frame);
  ASSERT_TRUE(corrected);
  // 0.9 × 1.0 × 1.333 = 1.2 is clamped to 1.0, and 0.9 × 0.5 × 1.333 = 0.6, so the later change to
  // the calibration frame is not seen.
  EXPECT_THAT(pixelsOf(*corrected)[0], ElementsAre(1.0F, FloatNear(0.6F, 1e-6F)));
  EXPECT_THAT(pixelsOf(frame)[0], ElementsAre(0.9F, 0.9F));
}

TEST(FlatFieldCorrector, NegativeResultsAreNotLimited) {
  const auto corrector = FlatFieldCorrectorFactory().create(imageFromRows({{0.5F, 0.5F}}));
  ASSERT_TRUE(corrector);
  // A mean of 0.5 gives factor 2, so each pixel is multiplied by 0.5 × 2 = 1, and -0.25 comes back
  // unchanged rather than clamped at zero.
  EXPECT_THAT(pixelsOf(*(*corrector)->correct(imageFromRows({{-0.25F, 0.25F}})))[0], ElementsAre(-0.25F, 0.25F));
}

TEST(FlatFieldCorrector, RefusesFramesThatDoNotFit) {
  const auto corrector = FlatFieldCorrectorFactory().create(Image(Size{6, 4}, 0.5));
  ASSERT_TRUE(corrector);
  struct Case {
    Image frame;
    std::wstring error;
  };
  // The 16-bit frame has the right size (4 rows by 6 columns), so only its type fails; a frame
  // exactly twice the size is refused like any other mismatch.
  const Case cases[] = {
      {Image(cv::Mat(4, 6, CV_16UC1, cv::Scalar(9))), L"Expecting frame in 32bits floating point format."},
      {Image(Size{6, 5}, 0.5), L"Input frame and calibration frame must have the same size."},
      {Image(Size{12, 8}, 0.5), L"Input frame and calibration frame must have the same size."},
  };
  for (const Case& c : cases) {
    const auto corrected = (*corrector)->correct(c.frame);
    ASSERT_FALSE(corrected);
    EXPECT_EQ(corrected.error(), c.error);
  }
}

}  // namespace
}  // namespace Ondara::ImageProcessing
