#pragma once

#include <imageprocessing/Image.h>

#include <opencv2/core.hpp>

#include <initializer_list>
#include <ostream>
#include <vector>

namespace Ondara::ImageProcessing {

// Readable test failure messages.
inline void PrintTo(const Size& size, std::ostream* out) { *out << "{" << size.width << ", " << size.height << "}"; }
inline void PrintTo(const Point& point, std::ostream* out) { *out << "{" << point.x << ", " << point.y << "}"; }

}  // namespace Ondara::ImageProcessing

namespace Ondara::ImageProcessing::Testing {

/// A single-channel 32-bit float image, one inner list per row.
inline Image imageFromRows(std::initializer_list<std::initializer_list<float>> rows) {
  const int height = static_cast<int>(rows.size());
  const int width = height == 0 ? 0 : static_cast<int>(rows.begin()->size());
  cv::Mat m(height, width, CV_32FC1);
  int y = 0;
  for (const auto& row : rows) {
    int x = 0;
    for (float value : row) {
      m.at<float>(y, x++) = value;
    }
    ++y;
  }
  return Image(m);
}

/// The pixels of a single-channel 32-bit float image, row by row.
inline std::vector<std::vector<float>> pixelsOf(const Image& image) {
  std::vector<std::vector<float>> rows;
  for (int y = 0; y < image.mat().rows; ++y) {
    const float* row = image.mat().ptr<float>(y);
    rows.emplace_back(row, row + image.mat().cols);
  }
  return rows;
}

}  // namespace Ondara::ImageProcessing::Testing
