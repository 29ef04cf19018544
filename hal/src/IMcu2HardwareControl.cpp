/*
 * Keeps the MCU2 settings behind a mutex so that readers get a whole copy, starting with every
 * maximum at 80 and every minimum at -40.
 */
#include "hal/IMcu2HardwareControl.h"

namespace Ondara::LibKelvoController {

IMcu2HardwareControl::IMcu2HardwareControl() {
  settings.maximum.fill(80.0F);
  settings.minimum.fill(-40.0F);
}

Mcu2Settings IMcu2HardwareControl::getSettings() const {
  std::lock_guard<std::mutex> guard(settingsLock);
  return settings;
}

void IMcu2HardwareControl::setSettings(const Mcu2Settings& newSettings) {
  std::lock_guard<std::mutex> guard(settingsLock);
  settings = newSettings;
}

}  // namespace Ondara::LibKelvoController
