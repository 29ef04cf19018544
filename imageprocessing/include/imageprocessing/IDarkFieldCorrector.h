#pragma once

#include <imageprocessing/Image.h>

#include <tl/expected.hpp>

#include <string>

namespace Ondara::ImageProcessing {

/// Subtracts a dark frame from camera pictures.
class IDarkFieldCorrector {
 public:
  virtual ~IDarkFieldCorrector() = default;

  /// frame = max(frame - dark frame, 0), written into frame's own pixels; returns an image that
  /// shares those pixels (no copy). The frame must have the dark frame's size and type.
  [[nodiscard]] virtual tl::expected<Image, std::wstring> correct(Image& frame) const = 0;
};

}  // namespace Ondara::ImageProcessing
