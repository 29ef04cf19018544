#pragma once

namespace Ondara::LibKelvoController {

/// One rectangle on the plate in millimetres: a tile of a chamber scan, or the chamber itself.
/// x grows along a row of the plate, y from row to row; (x, y) is the corner with the smallest
/// coordinates.
struct Tile {
  double x{};
  double y{};
  double width{};
  double height{};
};

inline bool operator==(const Tile& left, const Tile& right) {
  return left.x == right.x && left.y == right.y && left.width == right.width && left.height == right.height;
}
inline bool operator!=(const Tile& left, const Tile& right) { return !(left == right); }

}  // namespace Ondara::LibKelvoController
