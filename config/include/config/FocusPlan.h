#pragma once

namespace Ondara::LibKelvoController {

/// Focus plane of a scan: focus = opticsSlope * optics + traySlope * tray + offset (micrometres).
struct FocusPlan {
  float opticsSlope{};
  float traySlope{};
  float offset{};
};

}  // namespace Ondara::LibKelvoController
