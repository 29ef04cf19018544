/*
 * Checks the free image functions on small float pictures, covering both the values they produce
 * and which arguments they change. For several functions, wrong input such as a non-float type,
 * mismatched sizes, a refused aperture, out-of-range corners, no images or an empty image ends the
 * process instead of returning an error, and the death tests pin this down. pixelwiseMax with
 * mismatched sizes instead gives an empty image. Some functions write into the image they are
 * given, and the tests check where results share or copy pixels.
 */
#include <imageprocessing/ImageOperations.h>

#include "TestImages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Ondara::ImageProcessing {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatNear;
using Testing::imageFromRows;
using Testing::pixelsOf;

/// Each pixel holds its own row-major index, so a region shows where it came from.
Image indexImage(int width, int height) {
  // For a 16-wide image, pixel (x, y) holds y × 16 + x, so (4, 8) holds 132.
  cv::Mat m(height, width, CV_32FC1);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      m.at<float>(y, x) = static_cast<float>(y * width + x);
    }
  }
  return Image(m);
}

TEST(ThresholdImage, OnlyValuesAboveLevelBecomeOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Only values strictly above the level pass: 0.5 itself maps to 0, the next float up maps to 1,
  // and NaN maps to 0 because any comparison with NaN is false.
  const Image map = thresholdImage(imageFromRows({{0.5F, 0.5000001F, 0.2F, 1.0F, nan}}), 0.5);
  EXPECT_EQ(map.type(), CV_32FC1);
  EXPECT_THAT(pixelsOf(map)[0], ElementsAre(0.0F, 1.0F, 0.0F, 1.0F, 0.0F));
}

TEST(ThresholdImageDeathTest, NonFloatImageEndsProcess) {
  const Image bytes(cv::Mat(2, 2, CV_8UC1, cv::Scalar(200)));
  // An empty pattern matches any death message, so only the process ending is checked.
  EXPECT_DEATH(thresholdImage(bytes, 0.5), "");
}

TEST(MedianFilter, AcceptedAperturesRun) {
  const Image spike = imageFromRows({{0.0F, 0.0F, 0.0F}, {0.0F, 1.0F, 0.0F}, {0.0F, 0.0F, 0.0F}});
  EXPECT_FLOAT_EQ(medianFilter(spike, 1).pixel({1, 1}), 1.0F);
  // An aperture of 1 leaves the spike alone; 3 and 5 take the median of a window that is mostly
  // zero.
  EXPECT_FLOAT_EQ(medianFilter(spike, 3).pixel({1, 1}), 0.0F);
  EXPECT_FLOAT_EQ(medianFilter(spike, 5).pixel({1, 1}), 0.0F);
}

TEST(MedianFilterDeathTest, OtherAperturesEndProcess) {
  const Image image(Size{8, 8}, 0.5);
  // 7 is odd but still refused, so being odd is not enough for an aperture to be accepted.
  for (std::size_t aperture : {0U, 2U, 4U, 7U}) {
    EXPECT_DEATH(medianFilter(image, aperture), "") << aperture;
  }
}

TEST(BitwiseOr, GivesUnionOfMaps) {
  const Image result = bitwiseOr(imageFromRows({{1.0F, 0.0F, 0.0F, 1.0F}}), imageFromRows({{0.0F, 1.0F, 0.0F, 1.0F}}));
  EXPECT_EQ(result.type(), CV_32FC1);
  EXPECT_THAT(pixelsOf(result)[0], ElementsAre(1.0F, 1.0F, 0.0F, 1.0F));
}

TEST(BitwiseOrDeathTest, DifferentSizesEndProcess) {
  EXPECT_DEATH(bitwiseOr(Image(Size{2, 2}, 0.0), Image(Size{2, 3}, 0.0)), "");
}

TEST(CropImage, CutsRectangleBetweenCornersInAnyOrder) {
  const Image source = indexImage(16, 24);
  for (const auto& [a, b] : {std::pair{Point{10, 20}, Point{4, 8}}, std::pair{Point{4, 8}, Point{10, 20}},
                             std::pair{Point{4, 20}, Point{10, 8}}}) {
    const Image region = cropImage(source, a, b);
    EXPECT_EQ(region.size(), (Size{6, 12}));
    EXPECT_FLOAT_EQ(region.pixel({0, 0}), source.pixel({4, 8}));
    // The far corner is exclusive: the last pixel of the region is source (9, 19), one short of
    // (10, 20).
    EXPECT_FLOAT_EQ(region.pixel({5, 11}), source.pixel({9, 19}));
  }
}

TEST(CropImage, CornersOnTheFarEdgesAreAccepted) {
  const Image source = indexImage(5, 4);
  // Equal corners give an empty region, and a corner at (width, height) = (5, 4) is a valid far
  // bound.
  EXPECT_EQ(cropImage(source, {3, 3}, {3, 3}).size(), (Size{0, 0}));
  const Image wholeWidth = cropImage(source, {0, 1}, {5, 4});
  EXPECT_EQ(wholeWidth.size(), (Size{5, 3}));
  // Region row 2 is source row 3 because the crop starts at y = 1.
  EXPECT_FLOAT_EQ(wholeWidth.pixel({4, 2}), source.pixel({4, 3}));
}

TEST(CropImage, ResultIsIndependentOfSource) {
  Image source = indexImage(4, 4);
  const Image region = cropImage(source, {1, 1}, {3, 3});
  source.setPixel({1, 1}, -1.0F);
  // 5 is the original value of source (1, 1) in a 4-wide image (1 × 4 + 1), so the crop is a copy,
  // not a view.
  EXPECT_FLOAT_EQ(region.pixel({0, 0}), 5.0F);
}

TEST(CropImageDeathTest, CornerBeyondFarEdgeEndsProcess) {
  const Image source(Size{5, 4}, 0.0);
  // x = 6 lies past width 5 and y = 5 past height 4; each coordinate of each corner is checked on
  // its own.
  EXPECT_DEATH(cropImage(source, {6, 0}, {0, 0}), "");
  EXPECT_DEATH(cropImage(source, {0, 0}, {6, 1}), "");
  EXPECT_DEATH(cropImage(source, {0, 5}, {1, 0}), "");
  EXPECT_DEATH(cropImage(source, {1, 0}, {0, 5}), "");
}

TEST(NeighbourMeanKernel, WeighsTheFourEdgeNeighbours) {
  // The four edge neighbours weigh 0.25 each, so filtering with this kernel gives their mean, with
  // the centre and diagonals ignored.
  const auto kernel = pixelsOf(neighbourMeanKernel());
  EXPECT_THAT(kernel[0], ElementsAre(0.0F, 0.25F, 0.0F));
  EXPECT_THAT(kernel[1], ElementsAre(0.25F, 0.0F, 0.25F));
  EXPECT_THAT(kernel[2], ElementsAre(0.0F, 0.25F, 0.0F));
}

TEST(ReplaceWithNeighbourMean, ReplacesMaskedPixelsInTheArgument) {
  struct Case {
    const char* name;
    Image image;
    Point masked;
    float expected;
  };
  // Not const, because replaceWithNeighbourMean writes into the image it is given. In the second
  // case the centre becomes (0.1 + 0.2 + 0.3 + 0.4) / 4 = 0.25. At the top-left corner both
  // missing neighbours reflect, left to (1, 0) and up to (0, 1), giving (0.2 + 0.2 + 0.6 + 0.6) /
  // 4 = 0.4.
  Case cases[] = {
      {"lone centre", imageFromRows({{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}), {1, 1}, 0.0F},
      {"centre between values",
       imageFromRows({{0.9F, 0.1F, 0.9F}, {0.2F, 1.0F, 0.3F}, {0.9F, 0.4F, 0.9F}}),
       {1, 1},
       0.25F},
      // Reflected border: the missing left neighbour of column 0 is the pixel at column 1.
      {"left edge",
       imageFromRows({{0.1F, 0.9F, 0.9F}, {1.0F, 0.3F, 0.9F}, {0.4F, 0.9F, 0.9F}}),
       {0, 1},
       (0.1F + 0.4F + 0.3F + 0.3F) / 4},
      {"top-left corner",
       imageFromRows({{1.0F, 0.2F, 0.9F}, {0.6F, 0.9F, 0.9F}, {0.9F, 0.9F, 0.9F}}),
       {0, 0},
       (0.2F + 0.2F + 0.6F + 0.6F) / 4},
  };
  for (Case& c : cases) {
    Image mask(c.image.size(), 0.0);
    mask.setPixel(c.masked, 1.0F);
    const Image before(c.image);
    const Image result = replaceWithNeighbourMean(c.image, mask);
    EXPECT_NEAR(result.pixel(c.masked), c.expected, 1e-6) << c.name;
    EXPECT_NEAR(c.image.pixel(c.masked), c.expected, 1e-6) << c.name;
    for (std::size_t y = 0; y < before.height(); ++y) {
      for (std::size_t x = 0; x < before.width(); ++x) {
        if (Point{x, y} != c.masked) {
          EXPECT_EQ(c.image.pixel({x, y}), before.pixel({x, y})) << c.name;
        }
      }
    }
  }
}

TEST(ReplaceMasked, NonZeroAndNanMaskValuesReplace) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Image image = imageFromRows({{0.1F, 0.2F, 0.3F, 0.4F}});
  const Image replacement = imageFromRows({{0.9F, 0.8F, 0.7F, 0.6F}});
  // NaN counts as set because it is not equal to zero, and so does -0.5; only exact zeros keep the
  // image's pixel.
  const Image mask = imageFromRows({{0.0F, nan, -0.5F, 0.0F}});
  Image result = replaceMasked(image, replacement, mask);
  EXPECT_THAT(pixelsOf(image)[0], ElementsAre(0.1F, 0.8F, 0.7F, 0.4F));
  // The result shares pixels with the image, so writing to it shows up in the image.
  result.setPixel({0, 0}, 0.5F);
  EXPECT_FLOAT_EQ(image.pixel({0, 0}), 0.5F);
}

TEST(ReplaceMaskedDeathTest, MaskOrReplacementSmallerThanImageEndsProcess) {
  Image image(Size{4, 4}, 0.0);
  // First a mask narrower than the image, then a replacement shorter than it; either one ends the
  // process.
  EXPECT_DEATH(replaceMasked(image, Image(Size{4, 4}, 0.0), Image(Size{3, 4}, 1.0)), "");
  EXPECT_DEATH(replaceMasked(image, Image(Size{4, 3}, 0.0), Image(Size{4, 4}, 1.0)), "");
}

TEST(HitOrMiss, FindsIsolatedPixelsOnly) {
  // A lone pixel inside, a pair of neighbours (diagonal), and a lone pixel on the edge, whose
  // missing neighbours outside the image do not count as set.
  const Image map = imageFromRows({
      {0, 0, 0, 0, 0, 1},
      {0, 1, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0},
      {0, 0, 0, 1, 0, 0},
      {0, 0, 0, 0, 1, 0},
  });
  // The kernel is -1 everywhere with +1 in the centre: the centre must be set and all eight
  // neighbours unset.
  Image kernel(Size{3, 3}, 1.0);
  kernel.scale(-1.0);
  kernel.setPixel({1, 1}, 1.0F);
  const auto matches = pixelsOf(hitOrMiss(map, kernel));
  // Pixel (5, 0) matches although it lies on the edge, and (1, 1) matches; neither pixel of the
  // diagonal pair at (3, 3) and (4, 4) matches, since each sees the other.
  EXPECT_THAT(matches[0], ElementsAre(0, 0, 0, 0, 0, 1));
  EXPECT_THAT(matches[1], ElementsAre(0, 1, 0, 0, 0, 0));
  EXPECT_THAT(matches[2], ElementsAre(0, 0, 0, 0, 0, 0));
  EXPECT_THAT(matches[3], ElementsAre(0, 0, 0, 0, 0, 0));
  EXPECT_THAT(matches[4], ElementsAre(0, 0, 0, 0, 0, 0));
}

TEST(HitOrMissDeathTest, NonFloatArgumentsEndProcess) {
  const Image bytes(cv::Mat(3, 3, CV_8UC1, cv::Scalar(1)));
  const Image floats(Size{3, 3}, 1.0);
  EXPECT_DEATH(hitOrMiss(bytes, floats), "");
  EXPECT_DEATH(hitOrMiss(floats, bytes), "");
}

TEST(PixelwiseMax, TakesLargestValueAndZero) {
  // A single image is still compared with zero, so -0.2 becomes 0.
  EXPECT_THAT(pixelsOf(pixelwiseMax({imageFromRows({{-0.2F, 0.5F}})}))[0], ElementsAre(0.0F, 0.5F));
  const Image result =
      pixelwiseMax({imageFromRows({{0.1F, 0.9F}}), imageFromRows({{0.4F, 0.3F}}), imageFromRows({{0.2F, 1.0F}})});
  // Per pixel: max(0.1, 0.4, 0.2) = 0.4 and max(0.9, 0.3, 1.0) = 1.0.
  EXPECT_THAT(pixelsOf(result)[0], ElementsAre(0.4F, 1.0F));
}

TEST(PixelwiseMax, DifferentSizesGiveEmptyImage) {
  EXPECT_EQ(pixelwiseMax({Image(Size{2, 2}, 0.5), Image(Size{3, 2}, 0.5)}).size(), (Size{0, 0}));
  // A size mismatch in the third image alone is enough for an empty result.
  EXPECT_EQ(pixelwiseMax({Image(Size{2, 2}, 0.5), Image(Size{2, 2}, 0.1), Image(Size{2, 3}, 0.5)}).size(),
            (Size{0, 0}));
}

TEST(PixelwiseMaxDeathTest, NoImagesEndsProcess) { EXPECT_DEATH(pixelwiseMax({}), ""); }

TEST(ImageArithmetic, MeanClampAndProduct) {
  EXPECT_DOUBLE_EQ(meanValue(imageFromRows({{1.0F, 0.5F}})), 0.75);
  // clampAbove limits only the top: 1.7 becomes 1.0 while -0.4 stays.
  EXPECT_THAT(pixelsOf(clampAbove(imageFromRows({{1.7F, 0.3F, -0.4F}}), 1.0))[0], ElementsAre(1.0F, 0.3F, -0.4F));
  // Element-wise product: 0.5 × 0.5 = 0.25 and 2.0 × 0.25 = 0.5.
  EXPECT_THAT(pixelsOf(multiplyImages(imageFromRows({{0.5F, 2.0F}}), imageFromRows({{0.5F, 0.25F}})))[0],
              ElementsAre(0.25F, 0.5F));
}

TEST(NonZeroRatio, CountsNonZeroShare) {
  // One of four pixels is non-zero, giving 0.25.
  EXPECT_DOUBLE_EQ(nonZeroRatio(imageFromRows({{0.0F, 0.3F}, {0.0F, 0.0F}})), 0.25);
  EXPECT_DOUBLE_EQ(nonZeroRatio(Image(Size{3, 3}, 1.0)), 1.0);
}

TEST(NonZeroRatioDeathTest, EmptyImageEndsProcess) { EXPECT_DEATH(nonZeroRatio(Image()), ""); }

TEST(BinImage, EachPixelIsMeanOfItsBlock) {
  // Each output pixel is the mean of a 2 × 2 block: (0.1 + 0.3 + 0.5 + 0.7) / 4 = 0.4 and (0.0 +
  // 1.0 + 0.0 + 0.2) / 4 = 0.3.
  const Image binned = binImage(imageFromRows({{0.1F, 0.3F, 0.0F, 1.0F}, {0.5F, 0.7F, 0.0F, 0.2F}}));
  EXPECT_EQ(binned.size(), (Size{2, 1}));
  EXPECT_THAT(pixelsOf(binned)[0], ElementsAre(FloatNear(0.4F, 1e-6F), FloatNear(0.3F, 1e-6F)));
}

TEST(BinImage, CallersImageIsUnchangedUnlessMovedIn) {
  const Image source = imageFromRows({{0.1F, 0.3F}, {0.5F, 0.7F}});
  // A const lvalue is passed, so the source keeps its size and pixels.
  const Image binned = binImage(source);
  EXPECT_EQ(source.size(), (Size{2, 2}));
  EXPECT_FLOAT_EQ(source.pixel({1, 1}), 0.7F);
  EXPECT_EQ(binned.size(), (Size{1, 1}));
}

// Callers size their sums of binned tiles with integer halves; an odd width or height must not
// round up to a size that then no longer matches.
TEST(BinImage, BinnedSizeIsTheIntegerHalfOfOddSizes) {
  struct Case {
    Size raw;
    Size binned;
  };
  // 2051 × 1537 bins to 1025 × 768, and a dimension of 1 bins to 0, so the result can be empty.
  for (const Case& c :
       {Case{{2051, 1537}, {1025, 768}}, Case{{4, 2}, {2, 1}}, Case{{5, 3}, {2, 1}}, Case{{7, 8}, {3, 4}},
        Case{{1, 4}, {0, 2}}, Case{{3, 1}, {1, 0}}, Case{{1, 1}, {0, 0}}, Case{{0, 0}, {0, 0}}}) {
    const Image binned = binImage(Image(c.raw, 0.5));
    EXPECT_EQ(binned.size(), c.binned) << c.raw.width << " x " << c.raw.height;
    // The binned size must equal what a caller gets by halving width and height with integer
    // division.
    EXPECT_EQ(binned.size(), Image(Size{c.raw.width / 2, c.raw.height / 2}, 0.0).size());
  }
}

TEST(BinImage, OddLastColumnAndRowAreLeftOut) {
  const Image binned = binImage(indexImage(5, 3));
  // Blocks {0, 1, 5, 6} and {2, 3, 7, 8}; column 4 and row 2 fall outside every whole block.
  EXPECT_THAT(pixelsOf(binned)[0], ElementsAre(FloatNear(3.0F, 1e-5F), FloatNear(5.0F, 1e-5F)));
}

TEST(FilterImage, CorrelatesWithReflectedBorder) {
  const Image kernel = imageFromRows({{0, 0, 0}, {1, 0, 0}, {0, 0, 0}});  // takes the left neighbour
  const Image result = filterImage(imageFromRows({{0.1F, 0.2F, 0.3F}}), kernel);
  // Correlation, not convolution: the kernel is used unflipped, so each pixel takes its left
  // neighbour, and column 0 takes column 1 (0.2) through the reflected border.
  EXPECT_THAT(pixelsOf(result)[0], ElementsAre(0.2F, 0.1F, 0.2F));
}

}  // namespace
}  // namespace Ondara::ImageProcessing
