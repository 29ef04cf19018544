/*
 * Tests the shift search and the helpers around it. forwardDft pads and transforms a picture,
 * multiplyConjugate forms a cross spectrum, and swapQuadrants moves zero shift to the surface
 * centre. findPeak picks the best offset, optionally only inside a disc around that centre.
 * estimateShift is checked end to end, both from two images and from pictures prepared once with
 * prepareForShift, using cases built with shiftImage so the answer is known. The file also covers
 * shiftImage itself and removeOutliers, which replaces pixels that stand too far from a median
 * filter's output.
 */
#include <imageprocessing/ImageShift.h>
#include <imageprocessing/OutlierRemoval.h>
#include <imageprocessing/ShiftEstimation.h>

#include "TestImages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace Ondara::ImageProcessing {
namespace {

using ::testing::ElementsAre;
using Testing::imageFromRows;
using Testing::pixelsOf;

/// A smooth random texture in [0, 1], the same for the same seed.
Image texture(int width, int height, std::uint64_t seed) {
  // The blur with sigma 0.8 (kernel size derived from sigma because of Size(0, 0)) correlates
  // neighbouring pixels, and the min-max stretch makes the range exactly 0 to 1.
  cv::Mat noise(height, width, CV_32FC1);
  cv::RNG rng(seed);
  rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
  cv::Mat smooth;
  cv::GaussianBlur(noise, smooth, cv::Size(0, 0), 0.8);
  cv::normalize(smooth, smooth, 0.0, 1.0, cv::NORM_MINMAX);
  return Image(smooth);
}

// Each element holds its row-major index, so in a 5 x 5 matrix element (1, 2) is 7, and after a
// rearrangement every value names the cell it came from.
cv::Mat indexMatrix(int rows, int columns) {
  cv::Mat m(rows, columns, CV_32FC1);
  for (int i = 0; i < rows * columns; ++i) {
    m.at<float>(i / columns, i % columns) = static_cast<float>(i);
  }
  return m;
}

// Reads through ptr<float>, so the matrix must be CV_32FC1.
std::vector<float> rowOf(const cv::Mat& m, int row) {
  return std::vector<float>(m.ptr<float>(row), m.ptr<float>(row) + m.cols);
}

// A lower score means a better match in these tests: identical pictures score near 0, moved
// content below 0.5, and a blank against a texture exactly 1.
TEST(EstimateShift, IdenticalPicturesGiveZeroShiftAndScore) {
  const Image picture = texture(64, 64, 1);
  const ShiftEstimate estimate = estimateShift(picture, picture, PeakConstraint{}, true);
  EXPECT_EQ(estimate.shift, cv::Point(0, 0));
  EXPECT_NEAR(estimate.score, 0.0, 1e-3);
}

TEST(EstimateShift, FindsMovedContentAndShiftImageUndoesIt) {
  const Image second = texture(96, 80, 2);
  // first(x, y) = second(x - 3, y - 2); the uncovered strip keeps second's wrapped content out.
  const Image first = shiftImage(second, cv::Point(3, 2));
  // Each case runs twice, once with no constraint and once with a disc of radius 12 around zero
  // shift, and streams enabled so a failure shows which one.
  for (const PeakConstraint constraint : {PeakConstraint{}, PeakConstraint{true, 12, 12}}) {
    const ShiftEstimate estimate = estimateShift(first, second, constraint, true);
    EXPECT_EQ(estimate.shift, cv::Point(3, 2)) << constraint.enabled;
    EXPECT_LT(estimate.score, 0.5);
  }
  const Image aligned = shiftImage(first, cv::Point(-3, -2));
  // 93 x 78 is 96 - 3 by 80 - 2, the part that survives both moves, and the comparison is exact
  // because shiftImage moves whole pixels without interpolation.
  const cv::Rect common(0, 0, 93, 78);
  EXPECT_EQ(cv::norm(aligned.mat()(common), second.mat()(common), cv::NORM_INF), 0.0);
}

TEST(EstimateShift, PaddedSizesKeepTheShiftExact) {
  // 97 x 83 pads to 100 x 90: the zero shift lies in the padded surface's centre.
  const Image second = texture(97, 83, 3);
  const Image first = shiftImage(second, cv::Point(-4, 5));
  EXPECT_EQ(estimateShift(first, second, PeakConstraint{true, 12, 12}, true).shift, cv::Point(-4, 5));
}

TEST(EstimateShift, OnePreparedReferenceServesSeveralPictures) {
  const Image second = texture(96, 80, 5);
  // The reference is prepared once and reused for three moved pictures, and the score must equal
  // the two-image call bit for bit.
  const PreparedPicture reference = prepareForShift(second, true);
  for (const cv::Point moved : {cv::Point(3, 2), cv::Point(-5, 1), cv::Point(0, -4)}) {
    const Image first = shiftImage(second, moved);
    const ShiftEstimate prepared = estimateShift(prepareForShift(first, true), reference, PeakConstraint{true, 12, 12});
    EXPECT_EQ(prepared.shift, moved);
    EXPECT_EQ(prepared.score, estimateShift(first, second, PeakConstraint{true, 12, 12}, true).score);
  }
}

TEST(EstimateShift, BlankPicturesGiveZeroShiftAndFiniteScore) {
  // Without energy every correlation value is 0; the search used to settle on the surface's
  // corner, far outside the disc, and shift the tile by half its size with a NaN score.
  const Image blank(Size{64, 48}, 0.0);
  for (const PeakConstraint constraint : {PeakConstraint{}, PeakConstraint{true, 12, 12}}) {
    const ShiftEstimate estimate = estimateShift(blank, blank, constraint, true);
    EXPECT_EQ(estimate.shift, cv::Point(0, 0));
    EXPECT_FALSE(std::isnan(estimate.score));
  }
  // A textured picture against a blank one still yields zero shift, and the score is exactly 1.0.
  const ShiftEstimate oneBlank = estimateShift(texture(64, 48, 4), blank, PeakConstraint{true, 12, 12}, true);
  EXPECT_EQ(oneBlank.shift, cv::Point(0, 0));
  EXPECT_DOUBLE_EQ(oneBlank.score, 1.0);
}

TEST(FindPeak, ConstraintKeepsPeaksOutsideTheDiscAway) {
  // The centre of a 41 x 41 surface is (20, 20); row 20, column 40 lies 20 columns right of it.
  // Row 25, column 27 lies 7 and 5 away, about 8.6, so only it is inside radius 12 and beats the
  // 0.1 background.
  cv::Mat surface(41, 41, CV_32FC1, cv::Scalar(0.1F));
  surface.at<float>(20, 40) = 5.0F;  // 20 columns right of the centre
  surface.at<float>(25, 27) = 0.5F;  // inside a disc of radius 12
  const Peak unconstrained = findPeak(surface, PeakConstraint{});
  EXPECT_EQ(unconstrained.x, 40);
  EXPECT_EQ(unconstrained.y, 20);
  const Peak constrained = findPeak(surface, PeakConstraint{true, 12, 12});
  EXPECT_EQ(constrained.x, 27);
  EXPECT_EQ(constrained.y, 25);
  EXPECT_FLOAT_EQ(constrained.value, 0.5F);
}

TEST(FindPeak, PeakSearchStaysInsideDisc) {
  // A surface that is negative everywhere: masking it to zero outside the disc used to make
  // the first pixel of the surface the peak.
  cv::Mat surface(21, 21, CV_32FC1, cv::Scalar(-1.0F));
  // Centre (10, 10); column 11, row 12 is at distance sqrt(5), inside radius 3, so -0.5 must win
  // even though every value is negative.
  surface.at<float>(12, 11) = -0.5F;
  const Peak peak = findPeak(surface, PeakConstraint{true, 3, 3});
  EXPECT_EQ(peak.x, 11);
  EXPECT_EQ(peak.y, 12);
  EXPECT_FLOAT_EQ(peak.value, -0.5F);
}

// Two equal maxima: row 1 is scanned before row 3, so (x 3, y 1) is reported.
TEST(FindPeak, FirstMaximumInRowOrderWins) {
  cv::Mat surface(5, 5, CV_32FC1, cv::Scalar(0.0F));
  surface.at<float>(1, 3) = 2.0F;
  surface.at<float>(3, 1) = 2.0F;
  const Peak peak = findPeak(surface, PeakConstraint{});
  EXPECT_EQ(peak.x, 3);
  EXPECT_EQ(peak.y, 1);
}

TEST(SwapQuadrants, MovesZeroShiftToTheCentre) {
  // Each element moves by half the size rounded down in both directions: old (0, 0) lands at (2,
  // 2), and new row 0 is old row 3 rotated, 18 19 15 16 17.
  cv::Mat square = indexMatrix(5, 5);
  swapQuadrants(square);
  EXPECT_FLOAT_EQ(square.at<float>(2, 2), 0.0F);
  EXPECT_THAT(rowOf(square, 0), ElementsAre(18, 19, 15, 16, 17));

  // The odd length 5 shifts by 2 and the even length 4 by 2, a column behaves like a row, and a 1
  // x 1 matrix is unchanged.
  cv::Mat odd = indexMatrix(1, 5);
  swapQuadrants(odd);
  EXPECT_THAT(rowOf(odd, 0), ElementsAre(3, 4, 0, 1, 2));
  cv::Mat even = indexMatrix(1, 4);
  swapQuadrants(even);
  EXPECT_THAT(rowOf(even, 0), ElementsAre(2, 3, 0, 1));
  cv::Mat column = indexMatrix(5, 1);
  swapQuadrants(column);
  EXPECT_THAT(rowOf(column.t(), 0), ElementsAre(3, 4, 0, 1, 2));
  cv::Mat single = indexMatrix(1, 1);
  swapQuadrants(single);
  EXPECT_FLOAT_EQ(single.at<float>(0, 0), 0.0F);
}

TEST(SwapQuadrants, ShiftsEveryChannelOfASpectrum) {
  // Element i holds (i, 10 + i), and both channels must travel together to the opposite corner.
  cv::Mat spectrum(2, 2, CV_32FC2);
  for (int i = 0; i < 4; ++i) {
    spectrum.at<cv::Vec2f>(i / 2, i % 2) = cv::Vec2f(static_cast<float>(i), static_cast<float>(10 + i));
  }
  swapQuadrants(spectrum);
  EXPECT_EQ(spectrum.at<cv::Vec2f>(1, 1), cv::Vec2f(0.0F, 10.0F));
  EXPECT_EQ(spectrum.at<cv::Vec2f>(0, 0), cv::Vec2f(3.0F, 13.0F));
}

TEST(ForwardDft, PadsToOptimalSizes) {
  // 100 is already an optimal size and stays; 97 is padded to 100.
  EXPECT_EQ(forwardDft(Image(Size{100, 100}, 0.5)).size(), (Size{100, 100}));
  const Image spectrum = forwardDft(Image(Size{97, 97}, 0.5));
  EXPECT_EQ(spectrum.size(), (Size{100, 100}));
  EXPECT_EQ(spectrum.type(), CV_32FC2);
  // The zero frequency holds the sum of the unpadded pixels.
  EXPECT_NEAR(spectrum.mat().at<cv::Vec2f>(0, 0)[0], 97.0 * 97.0 * 0.5, 1e-2);
}

TEST(MultiplyConjugate, MultipliesByTheConjugate) {
  cv::Mat a(1, 1, CV_32FC2, cv::Scalar(1.0F, 2.0F));
  cv::Mat b(1, 1, CV_32FC2, cv::Scalar(3.0F, -4.0F));
  // b is 3 - 4i, so its conjugate 3 + 4i is what multiplies a.
  const cv::Vec2f product = multiplyConjugate(Image(a), Image(b)).mat().at<cv::Vec2f>(0, 0);
  // (1 + 2i)(3 + 4i) = -5 + 10i
  EXPECT_FLOAT_EQ(product[0], -5.0F);
  EXPECT_FLOAT_EQ(product[1], 10.0F);
}

TEST(SpectrumEnergy, SumsSquaredMagnitudes) {
  cv::Mat spectrum(1, 2, CV_32FC2);
  spectrum.at<cv::Vec2f>(0, 0) = cv::Vec2f(3.0F, 4.0F);
  spectrum.at<cv::Vec2f>(0, 1) = cv::Vec2f(1.0F, -1.0F);
  // |3 + 4i|^2 = 25 plus |1 - i|^2 = 2 gives 27.
  EXPECT_DOUBLE_EQ(spectrumEnergy(Image(spectrum)), 27.0);
}

TEST(ShiftImage, MovesPixelsExactlyAndClearsTheRest) {
  const Image image = imageFromRows({{1.0F, 0.2F, 0.3F, 0.4F}, {1.0F, 0.6F, 0.7F, 0.8F}});
  // Shifting by (2, 0) moves each row right and zeroes the first two columns; (-1, 1) moves left
  // and down, so row 0 is cleared and the 1.0 in column 0 falls off.
  EXPECT_THAT(pixelsOf(shiftImage(image, cv::Point(2, 0))),
              ElementsAre(ElementsAre(0.0F, 0.0F, 1.0F, 0.2F), ElementsAre(0.0F, 0.0F, 1.0F, 0.6F)));
  EXPECT_THAT(pixelsOf(shiftImage(image, cv::Point(-1, 1))),
              ElementsAre(ElementsAre(0.0F, 0.0F, 0.0F, 0.0F), ElementsAre(0.2F, 0.3F, 0.4F, 0.0F)));
}

TEST(RemoveOutliers, ReplacesOnlyDistancesAboveTheThreshold) {
  const auto spike = [] { return imageFromRows({{0.0F, 0.0F, 0.0F}, {0.0F, 1.0F, 0.0F}, {0.0F, 0.0F, 0.9F}}); };
  Image image = spike();
  // Threshold 0, aperture 3: the 3 x 3 median at the spike is 0.
  const auto cleaned = removeOutliers(image, 0, 3);
  ASSERT_TRUE(cleaned.has_value());
  // Only the distance of exactly 1.0 truncates above 0; 0.9 truncates to 0.
  EXPECT_FLOAT_EQ(cleaned->pixel({1, 1}), 0.0F);
  EXPECT_FLOAT_EQ(cleaned->pixel({2, 2}), 0.9F);
  // removeOutliers writes into its argument, so the caller's image changes too.
  EXPECT_FLOAT_EQ(image.pixel({1, 1}), 0.0F) << "the argument shares the result's pixels";

  Image untouched = spike();
  // With threshold 1 the truncated distance 1 is not above it, so the comparison is strict.
  ASSERT_TRUE(removeOutliers(untouched, 1, 3).has_value());
  EXPECT_FLOAT_EQ(untouched.pixel({1, 1}), 1.0F);
}

TEST(RemoveOutliers, LargeDifferencesAboveTheThresholdAreReplaced) {
  // Dark-subtracted sums may leave [0, 1]: a hot pixel of 80 in a field of 2 against threshold 50.
  Image image(cv::Mat(5, 5, CV_32FC1, cv::Scalar(2.0F)));
  // 80 differs from the field of 2 by 78, above 50, and is replaced by 2; 40 differs by 38 and
  // stays.
  image.setPixel({2, 2}, 80.0F);
  image.setPixel({0, 0}, 40.0F);
  ASSERT_TRUE(removeOutliers(image, 50, 5).has_value());
  EXPECT_FLOAT_EQ(image.pixel({2, 2}), 2.0F);
  EXPECT_FLOAT_EQ(image.pixel({0, 0}), 40.0F);
}

TEST(RemoveOutliers, ApertureTheMedianFilterRefusesIsAnError) {
  // The aperture comes from "Calib.xml"; the median filter only takes 1, 3 or 5.
  for (std::size_t aperture : {0U, 2U, 4U, 7U}) {
    Image image = imageFromRows({{0.0F, 1.0F}, {0.0F, 0.0F}});
    const auto result = removeOutliers(image, 0, aperture);
    ASSERT_FALSE(result.has_value()) << aperture;
    EXPECT_EQ(result.error(), L"Invalid outlier aperture '" + std::to_wstring(aperture) + L"'.");
    EXPECT_FLOAT_EQ(image.pixel({1, 0}), 1.0F);
  }
}

}  // namespace
}  // namespace Ondara::ImageProcessing
