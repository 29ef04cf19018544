#pragma once

#include <imageprocessing/Point.h>
#include <imageprocessing/Rect.h>
#include <imageprocessing/Size.h>

#include <cstddef>
#include <memory>

#include <opencv2/core/mat.hpp>

namespace Ondara::ImageProcessing {

/// One picture held by value over an OpenCV matrix. Pictures are single-channel 32-bit floats in
/// [0, 1]; intermediate results may leave that range, and the matrix may be of any OpenCV type
/// (the Fourier spectra are two-channel).
///
/// - A default-built image holds an empty matrix (size {0, 0}).
/// - A copy is deep: it owns its own copy of the pixels.
/// - An image built from a cv::Mat shares that matrix's pixel buffer: writes through either are
///   seen by both. scale, add and subtract write into that shared buffer.
/// - A moved-from image is null: it may only be copied (giving a null image), assigned to or
///   destroyed.
class Image {
 public:
  /// An empty matrix, size {0, 0}.
  Image();
  /// A single-channel 32-bit float image with every pixel set to value.
  /// Contract: 0 <= value <= 1 (NaN breaks it). Each dimension must fit an int32
  /// (gsl::narrowing_error otherwise).
  Image(const Size& size, double value);
  /// Wraps m, sharing its pixel buffer; no pixels are copied.
  explicit Image(const cv::Mat& m);

  Image(const Image& other);
  Image& operator=(const Image& other);
  Image(Image&& other) noexcept;
  Image& operator=(Image&& other) noexcept;
  ~Image();

  /// {columns, rows}.
  Size size() const;
  std::size_t width() const;
  std::size_t height() const;
  /// The OpenCV type code (5 is single-channel 32-bit float).
  int type() const;

  /// The pixel at column p.x, row p.y. Contract: inside the image, single-channel 32-bit float.
  double pixel(const Point& p) const;
  /// Writes value at column p.x, row p.y. Same contract as pixel.
  void setPixel(const Point& p, float value);

  /// A deep copy of the region r; OpenCV throws cv::Exception when r leaves the image.
  Image crop(const Rect& r) const;

  /// Multiplies every pixel by factor in place, keeping the type.
  Image& scale(double factor);
  /// Pixel-wise sum into this image's matrix; OpenCV throws when sizes or types differ.
  Image& add(const Image& other);
  /// Pixel-wise difference (this minus other) into this image's matrix.
  Image& subtract(const Image& other);

  /// The wrapped matrix.
  cv::Mat& mat() &;
  const cv::Mat& mat() const&;
  /// Moves the matrix out of an image about to be discarded, leaving it with an empty matrix.
  cv::Mat mat() &&;

 private:
  std::unique_ptr<cv::Mat> m_mat;
};

}  // namespace Ondara::ImageProcessing
