/*
 * Concrete factory behind ISaturatedPixelsFactory: create builds an owned saturated-pixel finder
 * from a tile's raw exposures and hot pixels, with no error result.
 */
#pragma once

#include <imageprocessing/ISaturatedPixelsFactory.h>

namespace Ondara::ImageProcessing {

class SaturatedPixelsFactory : public ISaturatedPixelsFactory {
 public:
  std::unique_ptr<ISaturatedPixels> create(const std::vector<Image>& rawFrames,
                                           const std::vector<Point>& hotPixels) const override;
};

}  // namespace Ondara::ImageProcessing
