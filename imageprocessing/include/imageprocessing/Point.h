#pragma once

#include <cstddef>

namespace Ondara::ImageProcessing {

/// A pixel position: column x (0 at the left) and row y (0 at the top).
struct Point {
  std::size_t x = 0;
  std::size_t y = 0;
};

inline bool operator==(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }
inline bool operator!=(const Point& a, const Point& b) { return !(a == b); }

}  // namespace Ondara::ImageProcessing
