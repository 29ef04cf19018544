/*
 * Accepts the heatsink reading only when it lies strictly between 37 °C and the board's maximum
 * heatfoil temperature, and reports a failed reading separately from an out-of-range one.
 */
#include "hal/IMcu1Control.h"

#include "libutils/Text.h"

namespace Ondara::LibKelvoController {

namespace {

constexpr float lowestHeatfoilTemperature = 37.0F;

}  // namespace

tl::expected<void, HeatfoilCheckError> IMcu1Control::checkHeatfoilTemperature() {
  const auto temperature = getHeatsinkTemperature();
  if (!temperature) return tl::make_unexpected(HeatfoilCheckError{HeatfoilCheckError::failure, temperature.error()});
  // Both bounds are exclusive, so a reading of exactly 37.0 gives notStable.
  if (*temperature > lowestHeatfoilTemperature && getMaximumHeatfoilTemperature() > *temperature) return {};
  return tl::make_unexpected(HeatfoilCheckError{
      HeatfoilCheckError::notStable, L"Heatfoil temperature " + LibUtils::fixedText(*temperature) + L"\u00b0C"});
}

}  // namespace Ondara::LibKelvoController
