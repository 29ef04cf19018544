/*
 * Tests Image, a pixel grid over a cv::Mat that is addressed as {x, y}. The fill constructor
 * always makes a single-channel float matrix, and it ends the process on a value outside [0, 1].
 * Wrapping an existing cv::Mat shares its buffer, while copy construction and copy assignment
 * clone it. Moving an image hands the buffer over, and the moved-from image is null: asking its
 * size ends the process. Moving the matrix out with mat() instead leaves an image of 0 x 0. The
 * arithmetic methods write in place, crop returns independent pixels, and Rect holds its own
 * cv::Rect.
 */
#include <imageprocessing/Image.h>

#include "TestImages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gsl/gsl>

#include <cmath>
#include <limits>
#include <utility>

namespace Ondara::ImageProcessing {
namespace {

using ::testing::ElementsAre;
using Testing::imageFromRows;
using Testing::pixelsOf;

// A default image is 0 x 0 with an empty matrix, unlike the null image left by a move, which
// aborts when asked its size.
TEST(Image, DefaultImageIsEmpty) {
  const Image image;
  EXPECT_EQ(image.size(), (Size{0, 0}));
  EXPECT_TRUE(image.mat().empty());
}

TEST(Image, FilledImageHasRequestedSizeAndValue) {
  struct Case {
    Size size;
    double value;
  };
  // A size of 0 x 0 is accepted with a valid value. Each pixel is compared with the value
  // converted to float, and 0.25 converts exactly.
  for (const Case& c : {Case{{0, 0}, 0.5}, Case{{4, 3}, 1.0}, Case{{1, 1}, 0.0}, Case{{7, 2}, 0.25}}) {
    const Image image(c.size, c.value);
    EXPECT_EQ(image.size(), c.size);
    EXPECT_EQ(image.width(), c.size.width);
    EXPECT_EQ(image.height(), c.size.height);
    EXPECT_EQ(image.mat().rows, static_cast<int>(c.size.height));
    // The matrix is CV_32FC1 whatever value it is filled with.
    EXPECT_EQ(image.type(), CV_32FC1);
    for (const auto& row : pixelsOf(image)) {
      for (float pixel : row) {
        EXPECT_EQ(pixel, static_cast<float>(c.value));
      }
    }
  }
}

TEST(ImageDeathTest, FillValueOutsideUnitRangeEndsProcess) {
  // The bounds are inclusive, so only values past either end fail. NaN fails every comparison.
  // These failures end the process rather than throw.
  for (double value : {1.0000001, -0.0000001, std::nan("")}) {
    EXPECT_DEATH(Image(Size{2, 2}, value), "") << value;
  }
}

TEST(Image, DimensionBeyondInt32Throws) {
  // This is 2^31, one past the int32 maximum. Either dimension is narrowed to int through gsl, so
  // an overflow in width or in height throws.
  const std::size_t tooLarge = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) + 1;
  EXPECT_THROW(Image(Size{1, tooLarge}, 0.0), gsl::narrowing_error);
  EXPECT_THROW(Image(Size{tooLarge, 1}, 0.0), gsl::narrowing_error);
}

TEST(Image, PixelAddressesColumnThenRow) {
  // pixel takes {x, y}: {2, 0} is the third column of the first row, and {0, 1} is the first
  // column of the second row.
  Image image = imageFromRows({{0.1F, 0.2F, 0.3F}, {0.4F, 0.5F, 0.6F}});
  EXPECT_FLOAT_EQ(image.pixel({2, 0}), 0.3F);
  EXPECT_FLOAT_EQ(image.pixel({0, 1}), 0.4F);
  EXPECT_FLOAT_EQ(image.pixel({image.width() - 1, image.height() - 1}), 0.6F);
  image.setPixel({1, 1}, 0.9F);
  EXPECT_THAT(pixelsOf(image)[1], ElementsAre(0.4F, 0.9F, 0.6F));
}

// Width 3 and height 2 make x = 3 and y = 2 the first indices out of range. Both reading and
// writing end the process.
TEST(ImageDeathTest, PixelOutsideImageEndsProcess) {
  Image image(Size{3, 2}, 0.0);
  EXPECT_DEATH(image.pixel({3, 0}), "");
  EXPECT_DEATH(image.pixel({0, 2}), "");
  EXPECT_DEATH(image.setPixel({3, 0}, 1.0F), "");
  EXPECT_DEATH(image.setPixel({0, 2}, 1.0F), "");
}

TEST(ImageDeathTest, PixelOfNonFloatImageEndsProcess) {
  // An 8-bit matrix can be wrapped, but reading a pixel from it ends the process.
  const Image bytes(cv::Mat(2, 2, CV_8UC1, cv::Scalar(3)));
  EXPECT_DEATH(bytes.pixel({0, 0}), "");
}

TEST(Image, ImageFromMatrixSharesPixelsButCopyDoesNot) {
  cv::Mat m(2, 2, CV_32FC1, cv::Scalar(0.0F));
  Image wrapped(m);
  const Image copy(wrapped);

  // Matrix (row 0, col 1) is Image pixel {1, 0}, and writes go both ways through the shared
  // buffer.
  m.at<float>(0, 1) = 0.7F;
  EXPECT_FLOAT_EQ(wrapped.pixel({1, 0}), 0.7F);
  wrapped.setPixel({0, 1}, 0.3F);
  EXPECT_FLOAT_EQ(m.at<float>(1, 0), 0.3F);

  // The copy was cloned before either write, so it still holds zeros.
  EXPECT_FLOAT_EQ(copy.pixel({1, 0}), 0.0F);
  EXPECT_FLOAT_EQ(copy.pixel({0, 1}), 0.0F);
}

TEST(Image, CopyAssignmentIsDeep) {
  Image source(Size{2, 1}, 0.5);
  Image target;
  target = source;
  source.setPixel({0, 0}, 0.9F);
  EXPECT_FLOAT_EQ(target.pixel({0, 0}), 0.5F);
  EXPECT_EQ(target.size(), (Size{2, 1}));
}

TEST(Image, MoveTakesOverPixels) {
  cv::Mat m(1, 2, CV_32FC1, cv::Scalar(0.25F));
  Image a(m);
  Image b(std::move(a));
  // b still refers to m's buffer after the move, because a write into m shows through b.
  m.at<float>(0, 0) = 0.75F;
  EXPECT_FLOAT_EQ(b.pixel({0, 0}), 0.75F);

  Image c(Size{5, 5}, 0.0);
  c = std::move(b);
  EXPECT_EQ(c.size(), (Size{2, 1}));
  EXPECT_FLOAT_EQ(c.pixel({0, 0}), 0.75F);

  // Self move-assignment through an alias must keep the pixels, here the untouched 0.25 at {1, 0}.
  Image& alias = c;
  c = std::move(alias);
  EXPECT_FLOAT_EQ(c.pixel({1, 0}), 0.25F);
}

TEST(ImageDeathTest, MovedFromImageIsNullAndCopiesAsNull) {
  Image a(Size{2, 2}, 0.5);
  const Image b(std::move(a));
  // The copy of a null image is also null. Both the copy-constructed and the copy-assigned null
  // abort when queried.
  const Image copyOfNull(a);  // NOLINT(bugprone-use-after-move): a null image may be copied
  Image assignedNull;
  assignedNull = copyOfNull;
  EXPECT_DEATH((void)copyOfNull.width(), "");
  EXPECT_DEATH((void)assignedNull.size(), "");
}

TEST(Image, MovedFromImageMayBeAssignedAgain) {
  Image a(Size{2, 2}, 0.5);
  Image b(std::move(a));
  // Assigning a fresh image revives a moved-from one.
  a = Image(Size{1, 1}, 1.0);  // NOLINT(bugprone-use-after-move)
  EXPECT_FLOAT_EQ(a.pixel({0, 0}), 1.0F);
  EXPECT_EQ(b.size(), (Size{2, 2}));
}

TEST(Image, ScaleKeepsTypeAndAllowsNegativeResults) {
  Image image(Size{3, 2}, 1.0);
  // scale has no clamp to [0, 1]: 1.0 times -1 stays -1.
  image.scale(-1.0);
  EXPECT_EQ(image.type(), CV_32FC1);
  for (const auto& row : pixelsOf(image)) {
    EXPECT_THAT(row, ElementsAre(-1.0F, -1.0F, -1.0F));
  }
}

TEST(Image, ArithmeticWritesIntoSharedPixels) {
  cv::Mat m(1, 2, CV_32FC1, cv::Scalar(0.5F));
  Image image(m);
  image.add(imageFromRows({{0.25F, 0.75F}}));
  // Image(m) rewraps m to read what was written into the shared buffer. 0.5 + 0.25 = 0.75 and 0.5
  // + 0.75 = 1.25. Subtracting 1.0 and 0.25 gives -0.25 and 1.0, and scaling by 2 gives -0.5 and
  // 2.0.
  EXPECT_THAT(pixelsOf(Image(m))[0], ElementsAre(0.75F, 1.25F));
  image.subtract(imageFromRows({{1.0F, 0.25F}}));
  EXPECT_THAT(pixelsOf(Image(m))[0], ElementsAre(-0.25F, 1.0F));
  image.scale(2.0);
  EXPECT_THAT(pixelsOf(Image(m))[0], ElementsAre(-0.5F, 2.0F));
}

TEST(Image, ArithmeticOnMismatchedSizesThrowsOpenCvError) {
  Image image(Size{2, 2}, 0.5);
  // A size mismatch surfaces as OpenCV's cv::Exception, not as a death or a gsl error.
  EXPECT_THROW(image.add(Image(Size{2, 3}, 0.5)), cv::Exception);
  EXPECT_THROW(image.subtract(Image(Size{3, 2}, 0.5)), cv::Exception);
}

TEST(Image, CropIsIndependentOfSource) {
  Image source = imageFromRows({{0.1F, 0.2F, 0.3F}, {0.4F, 0.5F, 0.6F}, {0.7F, 0.8F, 0.9F}});
  // cv::Rect(x=1, y=1, w=2, h=1) selects 0.5 and 0.6. The write to {1, 1} that follows does not
  // reach the crop.
  const Image cropped = source.crop(Rect(cv::Rect(1, 1, 2, 1)));
  source.setPixel({1, 1}, 0.0F);
  EXPECT_EQ(cropped.size(), (Size{2, 1}));
  EXPECT_THAT(pixelsOf(cropped)[0], ElementsAre(0.5F, 0.6F));
}

TEST(Image, CropOutsideImageThrowsOpenCvError) {
  const Image source(Size{3, 3}, 0.5);
  // x = 2 with width 2 reaches column 4 of a 3-wide image.
  EXPECT_THROW(source.crop(Rect(cv::Rect(2, 0, 2, 1))), cv::Exception);
}

TEST(Image, MatMovedOutOfTemporaryLeavesEmptyImage) {
  Image image(Size{2, 3}, 0.5);
  // mat() on an rvalue moves the matrix out, leaving an image that reports 0 x 0 rather than
  // aborting.
  const cv::Mat taken = std::move(image).mat();
  EXPECT_EQ(taken.rows, 3);
  EXPECT_EQ(taken.cols, 2);
  EXPECT_EQ(image.size(), (Size{0, 0}));  // NOLINT(bugprone-use-after-move)
}

TEST(Rect, HoldsCornerAndExtent) {
  const Rect zero;
  EXPECT_EQ(zero.x(), 0);
  EXPECT_EQ(zero.y(), 0);
  EXPECT_EQ(zero.width(), 0U);
  EXPECT_EQ(zero.height(), 0U);

  const Rect rect(cv::Rect(3, 4, 5, 6));
  Rect copy(rect);
  EXPECT_EQ(copy.x(), 3);
  EXPECT_EQ(copy.y(), 4);
  EXPECT_EQ(copy.width(), 5U);
  EXPECT_EQ(copy.height(), 6U);
  // Each Rect holds its own cv::Rect, so assigning to the copy leaves the original as it was.
  EXPECT_NE(&copy.cvRect(), &rect.cvRect());
  copy = zero;
  EXPECT_EQ(copy.cvRect(), cv::Rect());
  EXPECT_EQ(rect.cvRect(), cv::Rect(3, 4, 5, 6));
}

}  // namespace
}  // namespace Ondara::ImageProcessing
