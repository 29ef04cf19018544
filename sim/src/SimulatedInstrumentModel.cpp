/*
 * Maps stage targets in micrometres to plate coordinates in millimetres and back, adds a seeded
 * per-target landing error, and computes the focus that is sharp at a target. Every conversion
 * subtracts or adds the holder zero and trayZero, which is the config zero plus the calibration
 * zero. Because of this, the forward and inverse maps agree except for rounding to whole
 * micrometres.
 */
#include "sim/SimulatedInstrumentModel.h"

#include "SeededRandom.h"

#include <cmath>
#include <utility>

namespace Ondara::Sim {

SimulatedInstrumentModel::ScanPosition SimulatedInstrumentModel::trayZero() const {
  return ScanPosition{stage.configTrayZero.optics + stage.calibTrayZero.optics,
                      stage.configTrayZero.tray + stage.calibTrayZero.tray,
                      stage.configTrayZero.focus + stage.calibTrayZero.focus};
}

double SimulatedInstrumentModel::plateX(std::int32_t trayTargetUm) const {
  // Example: target 60000, holder zero 5000, tray zero 5000 and tray at plate origin 10000 give
  // (50000 - 10000) / 1000 = 40 mm.
  const double positionUm = static_cast<double>(trayTargetUm) - stage.holderZero.tray - trayZero().tray;
  return (positionUm - stage.trayAtPlateOriginUm) / 1000.0;
}

double SimulatedInstrumentModel::plateY(std::int32_t opticsTargetUm) const {
  const double positionUm = static_cast<double>(opticsTargetUm) - stage.holderZero.optics - trayZero().optics;
  // Subtracting from the origin makes y grow as the optics target shrinks.
  return (stage.opticsAtPlateOriginUm - positionUm) / 1000.0;
}

namespace {

/// The landing error (micrometres) along the optics and tray axes at these targets.
std::pair<double, double> landingErrorUm(const SimulatedInstrumentModel::Stage& stage,
                                         const SimulatedInstrumentModel::Camera& camera, std::int32_t opticsTargetUm,
                                         std::int32_t trayTargetUm) {
  if (stage.landingErrorUm == 0.0) return {0.0, 0.0};
  // The same pair of targets always seeds the same draw, so a revisited position lands with the
  // same error. Negative targets keep their bit pattern in each 32-bit half.
  const std::uint64_t targets = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(opticsTargetUm)) << 32) |
                                static_cast<std::uint32_t>(trayTargetUm);
  SeededRandom random(SeededRandom::derive(stage.landingSeed, targets));
  // Whole pixels of a binned tile, so that a tile's content lies on the stitched image's pixel
  // grid and its truth can be compared pixel by pixel.
  const double pixelUm = 2.0 * camera.pixelSizeMm * 1000.0;
  // Example: pixel size 0.00345 mm gives 6.9 um, and a 20 um limit gives 2 steps, so each axis
  // gets -13.8, -6.9, 0, 6.9 or 13.8 um. A limit below one pixel gives 0 steps and no error.
  const double steps = std::floor(stage.landingErrorUm / pixelUm);
  const auto draw = [&] { return std::round(random.uniform(-steps, steps)) * pixelUm; };
  // The optics error is drawn first; swapping the two draws would change every seeded result.
  const double optics = draw();
  const double tray = draw();
  return {optics, tray};
}

}  // namespace

double SimulatedInstrumentModel::landedPlateX(std::int32_t opticsTargetUm, std::int32_t trayTargetUm) const {
  return plateX(trayTargetUm) + landingErrorUm(stage, camera, opticsTargetUm, trayTargetUm).second / 1000.0;
}

double SimulatedInstrumentModel::landedPlateY(std::int32_t opticsTargetUm, std::int32_t trayTargetUm) const {
  // The optics axis runs against plate y.
  return plateY(opticsTargetUm) - landingErrorUm(stage, camera, opticsTargetUm, trayTargetUm).first / 1000.0;
}

std::int32_t SimulatedInstrumentModel::trayTargetUm(double plateXMm) const {
  // Inverse of plateX, rounded to the nearest micrometre before the zeros are added back.
  return static_cast<std::int32_t>(std::lround(plateXMm * 1000.0 + stage.trayAtPlateOriginUm)) + stage.holderZero.tray +
         trayZero().tray;
}

std::int32_t SimulatedInstrumentModel::opticsTargetUm(double plateYMm) const {
  return static_cast<std::int32_t>(std::lround(stage.opticsAtPlateOriginUm - plateYMm * 1000.0)) +
         stage.holderZero.optics + trayZero().optics;
}

double SimulatedInstrumentModel::bestFocusUm(std::int32_t opticsTargetUm, std::int32_t trayTargetUm,
                                             std::size_t channel) const {
  // The scan's focus plane is evaluated at the entry's optics and tray targets.
  const auto& plan = stage.focusPlan;
  const double plane = static_cast<double>(opticsTargetUm) * plan.opticsSlope +
                       static_cast<double>(trayTargetUm) * plan.traySlope + plan.offset;
  // Channels without a listed offset get none.
  const double ledOffset = channel < stage.focusOffsets.size() ? stage.focusOffsets[channel] : 0;
  return plane + ledOffset + trayZero().focus + stage.holderZero.focus + stage.chipFocusUm;
}

}  // namespace Ondara::Sim
