#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <opencv2/core/types.hpp>

namespace Ondara::ImageProcessing {

/// An axis-aligned integer rectangle: top-left corner {x, y}, then extent {width, height}.
/// Copies are deep: each Rect owns its own OpenCV rectangle.
class Rect {
 public:
  /// All zero.
  Rect();
  explicit Rect(const cv::Rect& rect);
  Rect(const Rect& other);
  Rect& operator=(const Rect& other);
  ~Rect();

  std::int32_t x() const;
  std::int32_t y() const;
  std::size_t width() const;
  std::size_t height() const;

  /// The OpenCV rectangle, for the functions of this library.
  const cv::Rect& cvRect() const;

 private:
  std::unique_ptr<cv::Rect> m_rect;
};

}  // namespace Ondara::ImageProcessing
