#pragma once

#include <config/ChannelVolpiIndex.h>
#include <controller/ImageAcquisition.h>
#include <imageprocessing/ISaturatedPixels.h>
#include <imageprocessing/Image.h>

#include <tl/expected.hpp>

#include <string>

namespace Ondara::Pondrel {

/// Saves one picture three times: "<base>_raw.tif" as received, "<base>_darkened.tif" dark-field
/// corrected and binned, and "<base>_flatened.tif" flat-field corrected with its saturated pixels
/// marked. The first failing step ends the chain; its text is logged (error, impro channel) and
/// returned. The result is the marked picture.
[[nodiscard]] tl::expected<ImageProcessing::Image, std::wstring> saveTileImages(
    LibKelvoController::ImageAcquisition& workflow, const ImageProcessing::Image& picture,
    LibKelvoController::ChannelVolpiIndex channel, const std::string& baseName);

/// Writes the picture as a TIFF file under the narrow file name and passes a copy on.
[[nodiscard]] tl::expected<ImageProcessing::Image, std::wstring> saveImage(const std::string& fileName,
                                                                           const ImageProcessing::Image& picture);

/// Marks the saturated pixels of the picture and logs its saturation rates (debug).
[[nodiscard]] tl::expected<ImageProcessing::Image, std::wstring> logTileSaturation(
    const ImageProcessing::ISaturatedPixels& saturation, const ImageProcessing::Image& picture);

}  // namespace Ondara::Pondrel
