#include "sim/SimulatedInstrumentModel.h"

#include <cmath>

namespace Ondara::Sim {

SimulatedInstrumentModel::ScanPosition SimulatedInstrumentModel::trayZero() const {
  return ScanPosition{stage.configTrayZero.optics + stage.calibTrayZero.optics,
                      stage.configTrayZero.tray + stage.calibTrayZero.tray,
                      stage.configTrayZero.focus + stage.calibTrayZero.focus};
}

double SimulatedInstrumentModel::plateX(std::int32_t trayTargetUm) const {
  const double positionUm = static_cast<double>(trayTargetUm) - stage.holderZero.tray - trayZero().tray;
  return (positionUm - stage.trayAtPlateOriginUm) / 1000.0;
}

double SimulatedInstrumentModel::plateY(std::int32_t opticsTargetUm) const {
  const double positionUm = static_cast<double>(opticsTargetUm) - stage.holderZero.optics - trayZero().optics;
  return (stage.opticsAtPlateOriginUm - positionUm) / 1000.0;
}

std::int32_t SimulatedInstrumentModel::trayTargetUm(double plateXMm) const {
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
  const double ledOffset = channel < stage.focusOffsets.size() ? stage.focusOffsets[channel] : 0;
  return plane + ledOffset + trayZero().focus + stage.holderZero.focus + stage.chipFocusUm;
}

}  // namespace Ondara::Sim
