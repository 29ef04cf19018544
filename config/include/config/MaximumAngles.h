#pragma once

namespace Ondara::LibKelvoController {

/// Largest absolute roll and pitch in radians that a scan accepts.
struct MaximumAngles {
  double roll{};
  double pitch{};
};

}  // namespace Ondara::LibKelvoController
