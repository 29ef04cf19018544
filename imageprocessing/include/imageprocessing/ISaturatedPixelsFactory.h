#pragma once

#include <imageprocessing/ISaturatedPixels.h>
#include <imageprocessing/Image.h>
#include <imageprocessing/Point.h>

#include <memory>
#include <vector>

namespace Ondara::ImageProcessing {

class ISaturatedPixelsFactory {
 public:
  virtual ~ISaturatedPixelsFactory() = default;

  /// Finds the saturated pixels of rawFrames (the full-size single-channel 32-bit float
  /// exposures of one tile and LED, all of one size; contract: at least one) and hotPixels
  /// (those outside the frames are skipped).
  virtual std::unique_ptr<ISaturatedPixels> create(const std::vector<Image>& rawFrames,
                                                   const std::vector<Point>& hotPixels) const = 0;
};

}  // namespace Ondara::ImageProcessing
