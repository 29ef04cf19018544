#pragma once

#include <imageprocessing/Image.h>

#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <vector>

// Where pictures cross the program's boundary. Outside, pixels are 16-bit unsigned values; inside
// they are 32-bit floats, and the scale between the two is 2^16 - 1 = 65535 both ways.

namespace Ondara::ImageProcessing {

/// Decodes an encoded picture (PNG, TIFF, ...; recognised from the bytes) as one grey channel that
/// keeps its 16-bit depth, scaled by 1/65535. Bytes that do not decode give an empty image.
Image decodeImage(const std::vector<std::uint8_t>& bytes);

/// Writes the image as 16-bit values (scaled by 65535, rounded, saturated); the format follows
/// the path's extension (".tif" gives a 16-bit single-channel TIFF).
[[nodiscard]] tl::expected<void, std::wstring> writeImage(const std::wstring& path, const Image& image);

/// The bytes of a 16-bit TIFF file of the image (scaled by 65535, rounded, saturated), or the
/// reason the encoder refused it.
[[nodiscard]] tl::expected<std::vector<std::uint8_t>, std::wstring> encodeTiff(const Image& image);

}  // namespace Ondara::ImageProcessing
