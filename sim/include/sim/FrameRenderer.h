#pragma once

#include "sim/FlashEvent.h"
#include "sim/SimulatedInstrumentModel.h"
#include "sim/SyntheticChip.h"

#include <opencv2/core/mat.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Ondara::Sim {

/// The camera settings that shape a picture.
struct SensorSettings {
  /// The camera's exposure (dark current accumulates over it).
  double exposureMs = 10.0;
  std::int32_t gain = 100;
  bool gainBoost = true;
  bool mirrorLeftRight = false;
  bool mirrorUpDown = false;
  /// The camera's own hot-pixel correction hides the hot pixels; the driver switches it off.
  bool hotPixelCorrection = true;
};

/// Renders the pictures of the simulated camera: the synthetic chip at a flash's stage position,
/// lit by the flash's LED with its fall-off across the field, blurred away from focus, on the
/// sensor's dark offset and dark current, with seeded noise, hot pixels and saturation, as 12-bit
/// values in 16-bit words. A picture depends only on its arguments and the frame number, which
/// seeds its noise, so a test can render the same picture again.
///
/// Orientation: the camera is mounted so that its raw picture is mirrored (left-right on the LE
/// model, up-down on the ACP model); with the driver's mirroring switched on, the delivered
/// picture has its columns along plate x and its rows along plate y. Hot pixels belong to the
/// sensor, so mirroring moves them.
class FrameRenderer {
 public:
  struct HotPixel {
    /// Sensor coordinates (before mirroring).
    std::uint16_t x;
    std::uint16_t y;
    /// Counts above the dark offset.
    std::uint16_t counts;
  };

  FrameRenderer(SimulatedInstrumentModel model, SyntheticChip chip);

  const SimulatedInstrumentModel& model() const { return instrument; }
  const SyntheticChip& chip() const { return syntheticChip; }
  int width() const { return static_cast<int>(instrument.camera.sensorWidth); }
  int height() const { return static_cast<int>(instrument.camera.sensorHeight); }
  const std::vector<HotPixel>& hotPixels() const { return sensorHotPixels; }

  /// The light of an LED across a correctly mirrored picture, 1 at its brightest point (an empty
  /// matrix for a channel without LED light).
  cv::Mat illumination(std::size_t channel) const;

  /// The light of one LED across a picture of width × height pixels, 1 at its brightest point.
  static cv::Mat ledLight(const SimulatedInstrumentModel::LedLight& led, int width, int height);

  /// A picture taken on a flash, as delivered: CV_16UC1, values 0 to 4095.
  cv::Mat renderFlash(const FlashEvent& flash, const SensorSettings& sensor, std::uint64_t frameNumber) const;
  /// A picture taken without light (a software trigger): offset, dark current, noise, hot pixels.
  cv::Mat renderDark(const SensorSettings& sensor, std::uint64_t frameNumber) const;

  /// The counts the flash's light adds, before noise, in a correctly mirrored picture (CV_32FC1).
  cv::Mat renderSignal(const FlashEvent& flash, const SensorSettings& sensor) const;
  /// The blur (Gaussian standard deviation, pixels) of the flash's picture.
  double blurSigmaPx(const FlashEvent& flash) const;
  /// The picture's gain relative to gain 100 with gain boost.
  static double gainFactor(const SensorSettings& sensor);

 private:
  /// The chip's emission in the flash's field of view, blurred as the focus makes it.
  cv::Mat renderEmission(const FlashEvent& flash) const;
  double countsPerEmission(const FlashEvent& flash, const SensorSettings& sensor) const;
  /// An LED's fall-off, separable into a profile across the picture and one down it.
  struct Light {
    std::vector<float> across;
    std::vector<float> down;
  };
  static cv::Mat lightOf(const std::vector<float>& across, const std::vector<float>& down);
  /// The picture of emission × light × scale counts (no light: a dark picture) on the dark level,
  /// with noise, saturation, the mount's and the camera's mirroring and the hot pixels.
  cv::Mat expose(const cv::Mat& emission, const Light* light, double scale, const SensorSettings& sensor,
                 std::uint64_t frameNumber) const;

  SimulatedInstrumentModel instrument;
  SyntheticChip syntheticChip;
  std::vector<Light> lights;
  /// Quantiles of the standard normal distribution, indexed by 16 random bits.
  std::vector<float> noise;
  std::vector<HotPixel> sensorHotPixels;
};

}  // namespace Ondara::Sim
