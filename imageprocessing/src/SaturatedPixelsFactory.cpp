/*
 * Creates a SaturatedPixels from the raw frames and hot pixels and hands it back as an owned
 * ISaturatedPixels, so callers see only the interface.
 */
#include <imageprocessing/SaturatedPixelsFactory.h>

#include "SaturatedPixels.h"

namespace Ondara::ImageProcessing {

std::unique_ptr<ISaturatedPixels> SaturatedPixelsFactory::create(const std::vector<Image>& rawFrames,
                                                                 const std::vector<Point>& hotPixels) const {
  return std::make_unique<SaturatedPixels>(rawFrames, hotPixels);
}

}  // namespace Ondara::ImageProcessing
