#pragma once

#include <config/RackLayout.h>

namespace Ondara::LibKelvoController {

/// What the tile planning needs: the plate layout and the geometry of one camera picture on it,
/// all in millimetres.
struct TilingLayout {
  /// Its offsets, well sizes and well distances place the chambers; its well counts are not used.
  RackLayout rackLayout;
  /// The area that one picture covers.
  double tileWidthMm{};
  double tileHeightMm{};
  /// The overlap of neighbouring pictures: within a row (x) and between rows (y).
  double overlapHorizontalMm{};
  double overlapVerticalMm{};
};

}  // namespace Ondara::LibKelvoController
