#pragma once

#include <config/AxisValues.h>
#include <config/BarcodesPositions.h>
#include <config/CameraTimings.h>
#include <config/FanSpeeds.h>
#include <config/FocusPlan.h>
#include <config/LedCurrents.h>
#include <config/LedValues.h>
#include <config/ScanPosition.h>
#include <config/SensorAngleZero.h>
#include <config/SensorTemperatures.h>
#include <config/TileMotionCorrectionSettings.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Ondara::Sim {

/// The physical truth of the simulated instrument. The simulated camera renders from it, and the
/// "calib" folder generator writes the setting files of a perfect calibration of it, so that a scan
/// planned from those files sees the simulated chip where it is and in focus.
struct SimulatedInstrumentModel {
  using ScanPosition = LibKelvoController::ScanPosition;
  template <typename T>
  using AxisValues = LibKelvoController::AxisValues<T>;
  template <typename T>
  using LedValues = LibKelvoController::LedValues<T>;

  /// How one LED lights the camera's field of view and how bright it makes a dye.
  struct LedLight {
    /// Centre of the light spot, as a fraction of the picture's width and height.
    double centreX = 0.5;
    double centreY = 0.5;
    /// Standard deviation of the Gaussian fall-off, as a fraction of the width and height.
    double spreadX = 0.6;
    double spreadY = 0.6;
    /// Camera counts per millisecond of flash for an emission of 1 in full light at gain 100 with
    /// gain boost (the driver's defaults).
    double countsPerMs = 20.0;
  };

  struct Camera {
    /// The LE model (type 'b'), mounted so that its pictures need left-right mirroring; otherwise
    /// the ACP model, which needs up-down mirroring.
    bool leModel = true;
    std::uint32_t sensorWidth = 1280;
    std::uint32_t sensorHeight = 1024;
    /// Size of one camera pixel on the chip; a binned tile pixel is twice as large (0.0048 mm).
    double pixelSizeMm = 0.0024;
    double darkOffsetCounts = 60.0;
    double darkCountsPerMs = 0.002;
    double readNoiseCounts = 2.5;
    /// Variance in counts² added per count of signal (shot noise).
    double shotNoisePerCount = 0.5;
    std::size_t hotPixelCount = 24;
    std::uint64_t seed = 0x5EED;
  };

  struct Optics {
    /// Blur (Gaussian standard deviation, camera pixels) at best focus, and per micrometre away
    /// from it.
    double inFocusBlurPx = 0.8;
    double blurPxPerUm = 0.08;
    std::array<LedLight, 6> leds{{
        {0.47, 0.52, 0.62, 0.70, 18.0},
        {0.52, 0.48, 0.58, 0.66, 22.0},
        {0.50, 0.55, 0.66, 0.60, 16.0},
        {0.45, 0.47, 0.55, 0.64, 24.0},
        {0.55, 0.50, 0.70, 0.72, 14.0},
        {0.49, 0.45, 0.60, 0.58, 20.0},
    }};
  };

  /// Stage, calibration and board values, as the setting files give them.
  struct Stage {
    /// Axis targets of the plate's origin: optics = 78500 - 1000 × y and tray = 1000 × x - 6000
    /// (x, y in millimetres), before the calibration offsets.
    std::int32_t opticsAtPlateOriginUm = 78500;
    std::int32_t trayAtPlateOriginUm = -6000;
    ScanPosition configTrayZero{1200, -800, 400};
    ScanPosition calibTrayZero{-35, 20, 6};
    ScanPosition holderZero{-500, 300, 100};
    LibKelvoController::FocusPlan focusPlan{0.0004f, -0.0003f, 12.5f};
    LedValues<std::int32_t> focusOffsets{{-6, -2, 0, 3, 5, 8}};
    /// The focus a scan asks for to see the chip sharp.
    std::int32_t chipFocusUm = 600;
    /// A real stage comes to rest a few micrometres off its target. Pictures are taken up to this
    /// far off along each of the optics and tray axes (micrometres), by a whole number of binned
    /// tile pixels (2 camera pixels) drawn from landingSeed and the targets, so every run lands
    /// alike; less than one such pixel (the default 0) lands exactly on target.
    double landingErrorUm = 0.0;
    std::uint64_t landingSeed = 0x1A4D;

    LedValues<std::int32_t> configLedOffsets{{-15000, -9000, -3000, 3000, 9000, 15000}};
    std::int32_t ledOpticsCenter = 60000;
    LedValues<std::int32_t> calibLedOffsets{{12, -7, 4, 0, -3, 9}};
    std::uint32_t configLedSensorCenterOffset = 1500;
    std::uint32_t calibLedSensorCenterOffset = 25;
    AxisValues<std::int32_t> parkPosition{0, 0, 0, 60000};
    AxisValues<std::int32_t> loadPosition{0, 235000, 0, 60000};
    AxisValues<std::uint32_t> imagingVelocity{50000, 50000, 5000, 50000};
    AxisValues<std::uint32_t> positioningVelocity{100000, 100000, 10000, 100000};
    AxisValues<std::uint32_t> imagingAcceleration{500000, 500000, 50000, 500000};
    AxisValues<std::uint32_t> positioningAcceleration{1000000, 1000000, 100000, 1000000};
    AxisValues<std::uint32_t> servoScale{1000000, 1000000, 1000000, 1000000};
    LibKelvoController::CameraTimings cameraTimings{3, 2, 30};
    std::uint32_t flashTimeChannel7 = 100;
    std::uint32_t flashWindowTimeMargin = 10;
    std::uint8_t opticalChannelChannel7 = 3;
    LibKelvoController::LedCurrents ledCurrents{{700, 650, 600, 800, 550, 750, 500}};
    LibKelvoController::SensorAngleZero sensorAngleZero{120, -80};
    std::string serialNumber = "10427";
    std::string hardwareVersion = "3.0";
    std::uint64_t generation = 300;
    LibKelvoController::BarcodesPositions barcodesPositions{202000, 157000, 112000, 81000};
    bool activateBarcodeReader = false;
    LibKelvoController::TileMotionCorrectionSettings tileMotionCorrection{12, 50, 5};
  };

  /// Limits and service values of the setting files.
  struct Limits {
    float maximumHeatfoilTemperature = 50.0f;
    LibKelvoController::SensorTemperatures maximumSensorTemperatures{{50.0f, 50.0f, 50.0f, 50.0f}};
    LibKelvoController::SensorTemperatures minimumSensorTemperatures{{15.0f, 15.0f, 15.0f, 15.0f}};
    LibKelvoController::FanSpeeds scanningFanSpeeds{30, 20};
    LibKelvoController::FanSpeeds idleFanSpeeds{5, 11};
    float maximumRollDegrees = 2.0f;
    float maximumPitchDegrees = 2.0f;
    LedValues<float> maximumLux{{17600, 7300, 5000, 30300, 2300, 10100}};
    LedValues<float> minimumLux{{9900, 3400, 1800, 14400, 800, 4600}};
    /// No wait for droplet motion, so that a simulated scan starts at once.
    std::int64_t dropletMotionWaitMinutes = 0;
  };

  /// "ImageProcessing.xml": the tile is a binned picture (half the sensor); windows and overlaps
  /// in binned pixels.
  struct Stitching {
    std::uint32_t overlapHorizontal = 64;
    std::uint32_t overlapVertical = 64;
    std::uint32_t refWindowWidth12 = 32;
    std::uint32_t refWindowHeight12 = 160;
    std::uint32_t searchWidth12 = 40;
    std::uint32_t searchHeight12 = 40;
    std::uint32_t refWindowWidthAB = 160;
    std::uint32_t refWindowHeightAB = 32;
    std::uint32_t searchWidthAB = 40;
    std::uint32_t searchHeightAB = 40;
    std::uint32_t ransacThreshold = 3;
    double ransacDesiredInlierProbability = 0.99;
    double ransacEstimatedInlierRatio = 0.5;
    /// Light-engine channel 1, the "Blue" channel.
    std::uint32_t referenceChannel = 1;
    bool writeFlatDebugImages = false;
    bool cropStitchedToFinalSize = true;
  };

  Camera camera;
  Optics optics;
  Stage stage;
  Limits limits;
  Stitching stitching;

  /// Config trayZero plus Calib trayZero, field by field.
  ScanPosition trayZero() const;
  /// The point of the plate (millimetres) at the centre of a picture taken at these axis targets.
  double plateX(std::int32_t trayTargetUm) const;
  double plateY(std::int32_t opticsTargetUm) const;
  /// The plate point (millimetres) at the centre of a picture taken at these axis targets once the
  /// stage has landed, its landing error included.
  double landedPlateX(std::int32_t opticsTargetUm, std::int32_t trayTargetUm) const;
  double landedPlateY(std::int32_t opticsTargetUm, std::int32_t trayTargetUm) const;
  /// The axis targets at which a picture is centred on the plate point (x, y), rounded to whole
  /// micrometres: what a scan entry writes for that point.
  std::int32_t trayTargetUm(double plateXMm) const;
  std::int32_t opticsTargetUm(double plateYMm) const;
  /// The focus target (micrometres) at which the chip is sharp at these axis targets for the
  /// channel's LED: the calibrated focus plane and offsets plus the chip's own focus.
  double bestFocusUm(std::int32_t opticsTargetUm, std::int32_t trayTargetUm, std::size_t channel) const;
};

}  // namespace Ondara::Sim
