#pragma once

#include <cstdint>

namespace Ondara::LibKelvoController {

/// A chamber's place on the plate, 0-based: B3 is column 2, row 1.
struct ChamberPosition {
  std::uint64_t column{};
  std::uint64_t row{};
};

inline bool operator==(const ChamberPosition& left, const ChamberPosition& right) {
  return left.column == right.column && left.row == right.row;
}
inline bool operator!=(const ChamberPosition& left, const ChamberPosition& right) { return !(left == right); }

}  // namespace Ondara::LibKelvoController
