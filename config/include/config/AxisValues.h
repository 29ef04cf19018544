#pragma once

namespace Ondara::LibKelvoController {

/// One value per MCU1 motor axis, in axis order (axis 1 to 4).
template <typename T>
struct AxisValues {
  T optics{};
  T tray{};
  T focus{};
  T led{};
};

}  // namespace Ondara::LibKelvoController
