#pragma once

namespace Ondara::LibKelvoController {

/// A point on the plate in millimetres, in the plate coordinates of Tile.
struct PlatePoint {
  double x{};
  double y{};
};

}  // namespace Ondara::LibKelvoController
