#pragma once

#include <cstddef>

namespace Ondara::ImageProcessing {

/// An image size: number of columns and number of rows.
struct Size {
  std::size_t width = 0;
  std::size_t height = 0;
};

inline bool operator==(const Size& a, const Size& b) { return a.width == b.width && a.height == b.height; }
inline bool operator!=(const Size& a, const Size& b) { return !(a == b); }

}  // namespace Ondara::ImageProcessing
