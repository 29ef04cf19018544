/*
 * Turns a simulated instrument model and synthetic chip into 16-bit camera frames. The constructor
 * precomputes a pair of separable light profiles per LED, a normal-quantile noise table, and hot
 * pixels drawn from the camera seed. renderFlash takes the chip's emission at the plate position
 * given by landedPlateX and landedPlateY, blurs it by defocus and hands it to expose with the
 * channel's light and a counts factor; renderDark calls expose with no signal. expose adds dark
 * level and seeded noise, saturates, mirrors and places the hot pixels.
 */
#include "sim/FrameRenderer.h"

#include "SeededRandom.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace Ondara::Sim {

namespace {

constexpr double fullScale = 4095.0;
/// Noise is drawn from a table of this many quantiles of the standard normal distribution, with
/// 16 random bits per pixel: cheap enough to draw a fresh pattern for every picture.
constexpr std::size_t noiseQuantiles = 1u << 16;

/// exp(-((i + 0.5) / n - centre)² / (2 spread²)) for i = 0 to n - 1, scaled to 1 at its peak.
std::vector<float> fallOff(int n, double centre, double spread) {
  // An n of zero or less gives an empty profile; peak then falls back to 1 so the max_element of
  // an empty range is never dereferenced.
  std::vector<float> profile(static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    // Samples sit at pixel centres in units of the image size: n = 4 with centre 0.5 gives u =
    // -0.375, -0.125, 0.125, 0.375, so the two middle pixels share the peak.
    const double u = (i + 0.5) / n - centre;
    profile[static_cast<std::size_t>(i)] = static_cast<float>(std::exp(-u * u / (2 * spread * spread)));
  }
  const float peak = profile.empty() ? 1.0f : *std::max_element(profile.begin(), profile.end());
  for (float& value : profile) value /= peak;
  return profile;
}

/// The standard normal quantile of p in (0, 1), by Acklam's rational approximation (relative
/// error below 1.2e-9).
double normalQuantile(double p) {
  static constexpr double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,  -2.759285104469687e+02,
                                 1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
  static constexpr double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                                 6.680131188771972e+01, -1.328068155288572e+01};
  static constexpr double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                                 -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
  static constexpr double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                                 3.754408661907416e+00};
  constexpr double low = 0.02425;
  const auto tail = [&](double q) {
    return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
           ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  };
  // The lower tail uses q = sqrt(-2 ln p); the upper tail runs the same formula on 1 - p and flips
  // the sign.
  if (p < low) return tail(std::sqrt(-2 * std::log(p)));
  if (p > 1 - low) return -tail(std::sqrt(-2 * std::log(1 - p)));
  const double q = p - 0.5;
  const double r = q * q;
  return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
         (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
}

}  // namespace

cv::Mat FrameRenderer::ledLight(const SimulatedInstrumentModel::LedLight& led, int width, int height) {
  return lightOf(fallOff(width, led.centreX, led.spreadX), fallOff(height, led.centreY, led.spreadY));
}

// Callers pass profiles of the picture's width and height; because each profile peaks at 1, every
// value of the map lies in [0, 1].
cv::Mat FrameRenderer::lightOf(const std::vector<float>& across, const std::vector<float>& down) {
  // Separable: every row is the horizontal profile scaled by the vertical profile at that row.
  const auto width = static_cast<int>(across.size());
  const auto height = static_cast<int>(down.size());
  cv::Mat light(height, width, CV_32FC1);
  for (int row = 0; row < height; ++row) {
    auto* values = light.ptr<float>(row);
    const float scale = down[static_cast<std::size_t>(row)];
    for (int column = 0; column < width; ++column) values[column] = across[static_cast<std::size_t>(column)] * scale;
  }
  return light;
}

FrameRenderer::FrameRenderer(SimulatedInstrumentModel model, SyntheticChip chip)
    : instrument(std::move(model)), syntheticChip(std::move(chip)), noise(noiseQuantiles) {
  // One Light per LED, in LED order, so a flash's channel indexes both lights and optics.leds.
  for (const auto& led : instrument.optics.leds) {
    lights.push_back(Light{fallOff(width(), led.centreX, led.spreadX), fallOff(height(), led.centreY, led.spreadY)});
  }
  for (std::size_t i = 0; i < noiseQuantiles; ++i) {
    // Entry i holds the quantile at (i + 0.5) / 65536, so the extreme entries sit near -4.3 and
    // +4.3 rather than at infinity.
    noise[i] = static_cast<float>(normalQuantile((static_cast<double>(i) + 0.5) / noiseQuantiles));
  }

  // Hot pixels depend only on the camera seed, so every frame of one instrument shows them at the
  // same places.
  SeededRandom random(instrument.camera.seed);
  for (std::size_t i = 0; i < instrument.camera.hotPixelCount; ++i) {
    HotPixel pixel{};
    pixel.x = static_cast<std::uint16_t>(random.uniform() * width());
    pixel.y = static_cast<std::uint16_t>(random.uniform() * height());
    // Every other hot pixel is stuck at full scale; the others stand out by a few hundred counts.
    pixel.counts = static_cast<std::uint16_t>(i % 2 == 0 ? fullScale : random.uniform(400, 3000));
    sensorHotPixels.push_back(pixel);
  }
}

cv::Mat FrameRenderer::illumination(std::size_t channel) const {
  // An unknown channel gives an empty Mat, which renderSignal turns into an all-zero signal.
  if (channel >= lights.size()) return cv::Mat();
  return lightOf(lights[channel].across, lights[channel].down);
}

double FrameRenderer::gainFactor(const SensorSettings& sensor) {
  // Gain is clamped to 0..100 and maps linearly from 0.25 to 1, halved without gainBoost: gain 0
  // unboosted gives 0.125, gain 50 boosted gives (1 + 1.5) / 4 = 0.625.
  const double gain = std::clamp(sensor.gain, 0, 100);
  return (1.0 + 3.0 * gain / 100.0) / 4.0 * (sensor.gainBoost ? 1.0 : 0.5);
}

double FrameRenderer::blurSigmaPx(const FlashEvent& flash) const {
  const double defocus = flash.focusUm - instrument.bestFocusUm(flash.opticsUm, flash.trayUm, flash.channel);
  // For example, inFocusBlurPx 1 and blurPxPerUm 0.5 with focus 4 µm away from best give a
  // Gaussian sigma of 3 pixels; focus above or below best blurs alike.
  return instrument.optics.inFocusBlurPx + instrument.optics.blurPxPerUm * std::abs(defocus);
}

cv::Mat FrameRenderer::renderEmission(const FlashEvent& flash) const {
  cv::Mat emission = syntheticChip.renderEmission(instrument.landedPlateX(flash.opticsUm, flash.trayUm),
                                                  instrument.landedPlateY(flash.opticsUm, flash.trayUm), width(),
                                                  height(), instrument.camera.pixelSizeMm, flash.channel);
  cv::GaussianBlur(emission, emission, cv::Size(0, 0), blurSigmaPx(flash), 0, cv::BORDER_REPLICATE);
  return emission;
}

double FrameRenderer::countsPerEmission(const FlashEvent& flash, const SensorSettings& sensor) const {
  // The channel must index optics.leds; renderFlash and renderSignal check it against lights
  // before calling this.
  return instrument.optics.leds[flash.channel].countsPerMs * flash.exposureMs * gainFactor(sensor);
}

cv::Mat FrameRenderer::renderSignal(const FlashEvent& flash, const SensorSettings& sensor) const {
  const cv::Mat light = illumination(flash.channel);
  if (light.empty()) return cv::Mat(height(), width(), CV_32FC1, cv::Scalar(0.0));
  cv::Mat signal;
  cv::multiply(renderEmission(flash), light, signal, countsPerEmission(flash, sensor));
  return signal;
}

cv::Mat FrameRenderer::renderFlash(const FlashEvent& flash, const SensorSettings& sensor,
                                   std::uint64_t frameNumber) const {
  // A channel without an LED yields a dark frame rather than failing.
  if (flash.channel >= lights.size()) return renderDark(sensor, frameNumber);
  return expose(renderEmission(flash), &lights[flash.channel], countsPerEmission(flash, sensor), sensor, frameNumber);
}

cv::Mat FrameRenderer::renderDark(const SensorSettings& sensor, std::uint64_t frameNumber) const {
  return expose(cv::Mat(), nullptr, 0.0, sensor, frameNumber);
}

cv::Mat FrameRenderer::expose(const cv::Mat& emission, const Light* light, double scale, const SensorSettings& sensor,
                              std::uint64_t frameNumber) const {
  const auto& camera = instrument.camera;
  // Dark counts grow with exposure, and a negative exposure counts as zero: darkCountsPerMs 0.2 at
  // 50 ms adds 10 counts to the offset.
  const double dark = camera.darkCountsPerMs * std::max(sensor.exposureMs, 0.0);
  const auto level = static_cast<float>(camera.darkOffsetCounts + dark);
  // The variance is read noise squared plus shot noise on the dark counts; shot noise on each
  // pixel's signal is added inside the loop.
  const auto baseVariance =
      static_cast<float>(camera.readNoiseCounts * camera.readNoiseCounts + camera.shotNoisePerCount * dark);
  const auto shot = static_cast<float>(camera.shotNoisePerCount);
  const auto counts = static_cast<float>(scale);
  const auto top = static_cast<float>(fullScale);

  // One pass per pixel: signal, dark level, read and shot noise drawn from the frame's own seed,
  // saturation and rounding, in the orientation of a correctly mirrored picture.
  cv::Mat frame(height(), width(), CV_16UC1);
  // Noise is seeded from the camera seed and the frame number, so rendering the same frame number
  // again reproduces the same noise.
  SeededRandom random(SeededRandom::derive(camera.seed, frameNumber));
  std::uint64_t bits = 0;
  int bitsLeft = 0;
  for (int row = 0; row < height(); ++row) {
    const float* lit = light == nullptr ? nullptr : emission.ptr<float>(row);
    const float* across = light == nullptr ? nullptr : light->across.data();
    const float rowCounts = light == nullptr ? 0.0f : light->down[static_cast<std::size_t>(row)] * counts;
    auto* out = frame.ptr<std::uint16_t>(row);
    for (int column = 0; column < width(); ++column) {
      // The separable light is applied as across times the row's scaled down value, without
      // building the full light map.
      const float signal = lit == nullptr ? 0.0f : lit[column] * across[column] * rowCounts;
      // Each 64-bit draw feeds four pixels with 16 bits apiece, taken from the low end.
      if (bitsLeft == 0) {
        bits = random.next();
        bitsLeft = 4;
      }
      const float deviation = std::sqrt(baseVariance + shot * std::max(signal, 0.0f));
      const float value = signal + level + noise[bits & 0xFFFF] * deviation;
      bits >>= 16;
      --bitsLeft;
      // The value is clamped to [0, fullScale] and rounded half up: 12.4 becomes 12, 12.5 becomes
      // 13 and -7 becomes 0.
      out[column] = static_cast<std::uint16_t>(std::clamp(value, 0.0f, top) + 0.5f);
    }
  }

  // The camera's mount mirrors the raw picture, and the camera mirrors it back as it is told;
  // the hot pixels sit on the sensor, in between.
  const bool mountLeftRight = camera.leModel;
  // Left-right flips when the mount's mirroring and the requested one differ; up-down flips when
  // mirrorUpDown equals leModel, so leModel false with mirrorUpDown true leaves rows in place.
  const bool flipLeftRight = mountLeftRight != sensor.mirrorLeftRight;
  const bool flipUpDown = !mountLeftRight != sensor.mirrorUpDown;
  if (flipLeftRight || flipUpDown) cv::flip(frame, frame, flipLeftRight && flipUpDown ? -1 : (flipLeftRight ? 1 : 0));
  if (!sensor.hotPixelCorrection) {
    for (const auto& pixel : sensorHotPixels) {
      // Hot pixels follow only the requested mirroring, not the mount's, and replace the pixel
      // with the dark offset plus their counts, capped at fullScale.
      const int column = sensor.mirrorLeftRight ? width() - 1 - pixel.x : pixel.x;
      const int row = sensor.mirrorUpDown ? height() - 1 - pixel.y : pixel.y;
      frame.at<std::uint16_t>(row, column) =
          static_cast<std::uint16_t>(std::min(fullScale, std::round(camera.darkOffsetCounts + pixel.counts)));
    }
  }
  return frame;
}

}  // namespace Ondara::Sim
