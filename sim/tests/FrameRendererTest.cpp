/*
 * Checks FrameRenderer's pictures of a synthetic chip against the SimulatedInstrumentModel fields
 * that predict them. The tests cover stage geometry, mirroring by the mount and the driver, LED
 * falloff, the dark level with noise and hot pixels, and repeatable noise per frame number. They
 * also cover 12-bit saturation, focus blur, gain and the unlit seventh channel. Helpers build a
 * noiseless model, a uniform oil chip, a focused flash and LE delivery settings; each test renders
 * through renderFlash or renderDark and compares pixels, means or sharpness.
 */
#include "sim/FrameRenderer.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace Ondara::Sim {
namespace {

/// A model without noise, so that a picture is its signal on the dark level, rounded.
SimulatedInstrumentModel quietModel() {
  SimulatedInstrumentModel model;
  model.camera.readNoiseCounts = 0;
  model.camera.shotNoisePerCount = 0;
  return model;
}

/// A chip whose first chamber covers the whole field with oil and holds no droplet.
SyntheticChipSettings uniformChip(float emission) {
  SyntheticChipSettings chip;
  chip.rows = 1;
  chip.columns = 1;
  chip.wellSizeXMm = 8;
  chip.wellSizeYMm = 8;
  chip.dropletDiameterMm = 20;  // larger than the chamber: no droplet fits
  // Oil emission scales the lit level; the falloff test multiplies it into each expected pixel.
  chip.oilEmission = emission;
  return chip;
}

/// A flash centred on the plate point (x, y), in focus.
FlashEvent flashAt(const SimulatedInstrumentModel& model, double x, double y, std::uint32_t channel,
                   std::uint32_t exposureMs) {
  FlashEvent flash;
  // Optics follow plate y and the tray follows plate x, which the stage test relies on.
  flash.opticsUm = model.opticsTargetUm(y);
  flash.trayUm = model.trayTargetUm(x);
  flash.channel = channel;
  flash.exposureMs = exposureMs;
  // Rounded to whole micrometres, so the flash is as close to best focus as a whole micrometre
  // allows.
  flash.focusUm = static_cast<std::int32_t>(std::lround(model.bestFocusUm(flash.opticsUm, flash.trayUm, channel)));
  return flash;
}

// Settings an LE camera is read with: mirrored left-right, which undoes its mount, and hot-pixel
// correction off so hot pixels stay visible.
SensorSettings leDelivery() {
  SensorSettings sensor;
  sensor.mirrorLeftRight = true;
  sensor.hotPixelCorrection = false;
  return sensor;
}

/// Mean squared gradient: how sharp a picture is.
double sharpness(const cv::Mat& picture) {
  cv::Mat values;
  picture.convertTo(values, CV_32F);
  cv::Mat dx;
  // Only horizontal gradients are taken; squaring and averaging them gives a score that drops as
  // edges blur.
  cv::Sobel(values, dx, CV_32F, 1, 0);
  return cv::mean(dx.mul(dx))[0];
}

/// Mean absolute difference of two equally sized 16-bit regions.
double meanDifference(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat difference;
  // absdiff yields |a - b| per pixel in the 16-bit type, so the mean does not wrap.
  cv::absdiff(a, b, difference);
  return cv::mean(difference)[0];
}

TEST(FrameRendererTest, TheStageMapsThePlateOntoThePictureColumnsAlongXRowsAlongY) {
  auto model = quietModel();
  for (auto& led : model.optics.leds) led.spreadX = led.spreadY = 1000;  // even light: only the chip moves
  const FrameRenderer renderer(model, SyntheticChip());
  const auto picture = [&](double x, double y) {
    return renderer.renderFlash(flashAt(model, x, y, 2, 50), leDelivery(), 0);
  };
  const cv::Mat centred = picture(12.0, 21.5);
  // 0.24 mm is 100 camera pixels: looking further along x moves the chip left, along y up.
  const cv::Mat right = picture(12.24, 21.5);
  const cv::Mat down = picture(12.0, 21.74);
  const int width = renderer.width();
  const int height = renderer.height();
  const double level = cv::mean(centred)[0];

  // Dropping the first 100 columns of centred should match right without its last 100, under 1% of
  // the picture's mean level.
  EXPECT_LT(meanDifference(centred.colRange(100, width), right.colRange(0, width - 100)), 0.01 * level);
  EXPECT_LT(meanDifference(centred.rowRange(100, height), down.rowRange(0, height - 100)), 0.01 * level);
  // The other way round the droplets do not line up.
  EXPECT_GT(meanDifference(centred.colRange(0, width - 100), right.colRange(100, width)), 0.1 * level);
  EXPECT_GT(meanDifference(centred.rowRange(0, height - 100), down.rowRange(100, height)), 0.1 * level);
}

TEST(FrameRendererTest, TheMountMirrorsTheRawPictureAndTheDriversMirroringUndoesIt) {
  const auto model = quietModel();
  const FrameRenderer le(model, SyntheticChip());
  auto acpModel = model;
  // The other camera model, whose mount flips up-down instead of left-right.
  acpModel.camera.leModel = false;
  const FrameRenderer acp(acpModel, SyntheticChip());
  const FlashEvent flash = flashAt(model, 12.0, 21.5, 0, 60);

  SensorSettings raw;
  SensorSettings leMirrored;
  leMirrored.mirrorLeftRight = true;
  SensorSettings acpMirrored;
  acpMirrored.mirrorUpDown = true;

  const cv::Mat delivered = le.renderFlash(flash, leMirrored, 0);
  // Each camera, read with its own driver mirroring, delivers exactly the same picture.
  EXPECT_EQ(cv::norm(delivered, acp.renderFlash(flash, acpMirrored, 0), cv::NORM_INF), 0);
  cv::Mat flipped;
  cv::flip(delivered, flipped, 1);
  // Flip code 1 mirrors left-right and 0 mirrors up-down, so each raw picture is the delivered one
  // with its mount's flip.
  EXPECT_EQ(cv::norm(le.renderFlash(flash, raw, 0), flipped, cv::NORM_INF), 0);
  cv::flip(delivered, flipped, 0);
  EXPECT_EQ(cv::norm(acp.renderFlash(flash, raw, 0), flipped, cv::NORM_INF), 0);
}

TEST(FrameRendererTest, EachLedFallsOffTowardsTheEdgesOfTheField) {
  auto model = quietModel();
  const FrameRenderer renderer(model, SyntheticChip(uniformChip(0.5f)));
  for (std::uint32_t channel = 0; channel < 6; ++channel) {
    SCOPED_TRACE(channel);
    const cv::Mat picture = renderer.renderFlash(flashAt(model, 14.0, 24.0, channel, 100), leDelivery(), 0);
    const cv::Mat& light = renderer.illumination(channel);
    double brightest = 0;
    cv::minMaxLoc(light, nullptr, &brightest);
    // Each illumination map peaks at exactly 1; a corner below 0.75 shows the falloff.
    EXPECT_DOUBLE_EQ(brightest, 1.0);
    EXPECT_LT(light.at<float>(0, 0), 0.75f);
    // Away from the hot pixels the picture is the dark level plus the lit oil.
    const double expected = 0.5 * model.optics.leds[channel].countsPerMs * 100 * light.at<float>(300, 200) +
                            model.camera.darkOffsetCounts + model.camera.darkCountsPerMs * 10.0;
    // 0.51 allows for rounding to a whole count.
    EXPECT_NEAR(picture.at<std::uint16_t>(300, 200), expected, 0.51);
  }
  // Channel 6, the seventh LED, has no illumination map.
  EXPECT_TRUE(renderer.illumination(6).empty());
}

TEST(FrameRendererTest, ADarkPictureHoldsOnlyOffsetNoiseAndHotPixels) {
  const SimulatedInstrumentModel model;
  const FrameRenderer renderer(model, SyntheticChip());
  SensorSettings sensor = leDelivery();
  sensor.exposureMs = 1000;
  const cv::Mat dark = renderer.renderDark(sensor, 7);

  cv::Mat hot = cv::Mat::zeros(dark.size(), CV_8UC1);
  for (const auto& pixel : renderer.hotPixels()) {
    // Mirrored left-right on the way out of the LE camera.
    const int column = renderer.width() - 1 - pixel.x;
    hot.at<std::uint8_t>(pixel.y, column) = 1;
    // A hot pixel reads its offset plus its own counts, clipped at 4095, the 12-bit maximum, with
    // no noise added.
    EXPECT_EQ(dark.at<std::uint16_t>(pixel.y, column),
              std::min(4095.0, std::round(model.camera.darkOffsetCounts + pixel.counts)));
  }
  cv::Scalar mean;
  cv::Scalar deviation;
  // hot == 0 masks the hot pixels out, so mean and deviation cover only ordinary pixels.
  cv::meanStdDev(dark, mean, deviation, hot == 0);
  const double darkCounts = model.camera.darkCountsPerMs * 1000;
  EXPECT_NEAR(mean[0], model.camera.darkOffsetCounts + darkCounts, 0.05);
  // Read noise and shot noise add in quadrature, and the shot-noise variance grows linearly with
  // dark counts.
  const double noise = std::sqrt(model.camera.readNoiseCounts * model.camera.readNoiseCounts +
                                 model.camera.shotNoisePerCount * darkCounts);
  EXPECT_NEAR(deviation[0], noise, 0.05 * noise);

  sensor.hotPixelCorrection = true;
  const cv::Mat corrected = renderer.renderDark(sensor, 7);
  double highest = 0;
  cv::minMaxLoc(corrected, nullptr, &highest);
  // With correction on, no pixel reaches offset plus ten noise widths, so every hot pixel has been
  // replaced.
  EXPECT_LT(highest, model.camera.darkOffsetCounts + 10 * noise);
}

TEST(FrameRendererTest, TheSameFrameNumberGivesTheSamePictureAndAnotherOneOtherNoise) {
  const SimulatedInstrumentModel model;
  const FrameRenderer renderer(model, SyntheticChip());
  const FlashEvent flash = flashAt(model, 15.0, 25.0, 4, 80);
  const cv::Mat first = renderer.renderFlash(flash, leDelivery(), 3);
  // Only the frame number differs between the calls, so it alone decides the noise: frame 3
  // repeats pixel for pixel and frame 4 does not.
  EXPECT_EQ(cv::norm(first, renderer.renderFlash(flash, leDelivery(), 3), cv::NORM_INF), 0);
  EXPECT_GT(cv::norm(first, renderer.renderFlash(flash, leDelivery(), 4), cv::NORM_INF), 0);
}

TEST(FrameRendererTest, BrightDropletsSaturateAtTwelveBits) {
  const SimulatedInstrumentModel model;
  const FrameRenderer renderer(model, SyntheticChip());
  const cv::Mat picture = renderer.renderFlash(flashAt(model, 12.0, 21.5, 3, 400), leDelivery(), 0);
  double highest = 0;
  cv::minMaxLoc(picture, nullptr, &highest);
  EXPECT_EQ(highest, 4095);
  // Between 1% and 50% of the pixels sit at 4095: bright droplets clip while most of the picture
  // stays below.
  const double saturatedShare = cv::countNonZero(picture == 4095) / static_cast<double>(picture.total());
  EXPECT_GT(saturatedShare, 0.01);
  EXPECT_LT(saturatedShare, 0.5);
}

TEST(FrameRendererTest, PicturesBlurAwayFromFocus) {
  const auto model = quietModel();
  const FrameRenderer renderer(model, SyntheticChip());
  FlashEvent flash = flashAt(model, 12.0, 21.5, 1, 60);
  const double inFocus = sharpness(renderer.renderFlash(flash, leDelivery(), 0));
  flash.focusUm += 25;
  const double slightly = sharpness(renderer.renderFlash(flash, leDelivery(), 0));
  // +25 then -75 leaves the focus 50 µm from best, the defocus the expected blur below uses.
  flash.focusUm -= 75;
  const double far = sharpness(renderer.renderFlash(flash, leDelivery(), 0));
  EXPECT_GT(inFocus, 1.5 * slightly);
  EXPECT_GT(slightly, 1.5 * far);
  // The blur sigma grows linearly with defocus: in-focus blur plus 50 µm times the blur per
  // micrometre.
  EXPECT_NEAR(renderer.blurSigmaPx(flash), model.optics.inFocusBlurPx + 50 * model.optics.blurPxPerUm, 0.05);
}

TEST(FrameRendererTest, GainScalesTheSignalAndNotTheDarkLevel) {
  const auto model = quietModel();
  const FrameRenderer renderer(model, SyntheticChip(uniformChip(0.5f)));
  const FlashEvent flash = flashAt(model, 14.0, 24.0, 0, 100);
  SensorSettings full = leDelivery();
  SensorSettings noBoost = full;
  noBoost.gainBoost = false;
  const double dark = model.camera.darkOffsetCounts + model.camera.darkCountsPerMs * full.exposureMs;
  const double fullSignal = renderer.renderFlash(flash, full, 0).at<std::uint16_t>(512, 640) - dark;
  const double halfSignal = renderer.renderFlash(flash, noBoost, 0).at<std::uint16_t>(512, 640) - dark;
  // Subtracting the dark level at the central pixel (row 512, column 640) leaves the signal, which
  // halves without gainBoost, within one count of rounding.
  EXPECT_NEAR(halfSignal, fullSignal / 2, 1.0);
  // Default settings give a factor of exactly 1.
  EXPECT_DOUBLE_EQ(FrameRenderer::gainFactor(SensorSettings{}), 1.0);
}

TEST(FrameRendererTest, TheSeventhLedLightsNoDye) {
  const auto model = quietModel();
  const FrameRenderer renderer(model, SyntheticChip());
  const cv::Mat picture = renderer.renderFlash(flashAt(model, 12.0, 21.5, 6, 500), SensorSettings{}, 0);
  // The seventh LED lights no dye, so even a 500 ms flash equals the dark picture for the same
  // settings and frame number, pixel for pixel.
  EXPECT_EQ(cv::norm(picture, renderer.renderDark(SensorSettings{}, 0), cv::NORM_INF), 0);
}

}  // namespace
}  // namespace Ondara::Sim
