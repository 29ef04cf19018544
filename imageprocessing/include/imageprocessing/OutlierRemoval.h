#pragma once

#include <imageprocessing/Image.h>

#include <tl/expected.hpp>

#include <cstddef>
#include <string>

namespace Ondara::ImageProcessing {

/// Replaces by its median (square aperture 1, 3 or 5) every pixel whose distance to that median,
/// truncated to an integer, is greater than threshold. Writes into image's pixels; the result
/// shares them. Any other aperture is refused with an error text and leaves the image unchanged.
[[nodiscard]] tl::expected<Image, std::wstring> removeOutliers(Image& image, std::size_t threshold,
                                                               std::size_t aperture);

}  // namespace Ondara::ImageProcessing
