/*
 * Writes one tile picture to disk at three stages of correction and returns the final,
 * saturation-marked image. saveChain passes the picture through a tl::expected chain: raw file,
 * dark-field correction, binning, darkened file, flat-field correction for the channel, saturation
 * marking and its log line, then the flatened file. The first failing step ends the chain and its
 * text becomes the result, while files already written stay on disk. saveTileImages adds the error
 * log line, and saveImage and logTileSaturation are steps of the chain.
 */
#include "single_tile/TileImageSaving.h"

#include <imageprocessing/ImageFiles.h>
#include <imageprocessing/ImageOperations.h>
#include <libutils/Log.h>
#include <libutils/Text.h>

#include <stdexcept>
#include <vector>

namespace Ondara::Pondrel {

namespace Log = LibUtils::Log;
using ImageProcessing::Image;
using Result = tl::expected<Image, std::wstring>;

namespace {

Result saveChain(LibKelvoController::ImageAcquisition& workflow, const Image& picture,
                 LibKelvoController::ChannelVolpiIndex channel, const std::string& baseName) {
  // Saturation is judged from the uncorrected picture before any step runs; it is applied to the
  // flat-corrected image near the end.
  const auto saturation = workflow.createSaturatedPixels(std::vector<Image>{picture});
  // The dark correction starts from the original picture; the copy that saveImage returns only
  // signals that the raw file was written.
  return saveImage(baseName + "_raw.tif", picture)
      .and_then([&](const Image&) { return workflow.correctDarkField(picture); })
      .map([](Image dark) { return ImageProcessing::binImage(std::move(dark)); })
      .and_then([&](const Image& binned) { return saveImage(baseName + "_darkened.tif", binned); })
      .and_then([&](const Image& binned) { return workflow.correctFlatField(binned, channel.index); })
      .and_then([&](const Image& flat) { return logTileSaturation(*saturation, flat); })
      .and_then([&](const Image& marked) { return saveImage(baseName + "_flatened.tif", marked); });
}

}  // namespace

Result saveTileImages(LibKelvoController::ImageAcquisition& workflow, const Image& picture,
                      LibKelvoController::ChannelVolpiIndex channel, const std::string& baseName) {
  auto saved = saveChain(workflow, picture, channel, baseName);
  // On the impro channel: the log files keep it, the console does not show it.
  if (!saved) Log::log(saved.error(), Log::error, Log::impro);
  return saved;
}

Result saveImage(const std::string& fileName, const Image& picture) {
  std::wstring path;
  try {
    path = LibUtils::toWString(fileName);
  } catch (const std::range_error&) {
    return tl::make_unexpected(L"The file name is not UTF-8: " + LibUtils::toWStringLenient(fileName));
  }
  if (auto written = ImageProcessing::writeImage(path, picture); !written) {
    return tl::make_unexpected(written.error());
  }
  // Returning the input lets this step sit among the image-to-image calls of the chain.
  return picture;
}

Result logTileSaturation(const ImageProcessing::ISaturatedPixels& saturation, const Image& picture) {
  auto marked = saturation.markSaturatedPixels(picture);
  const auto [raw, processed] = saturation.getSaturationRates(picture);
  Log::log(L"Tile saturation " + LibUtils::fixedText(raw) + L"% (raw) - " + LibUtils::fixedText(processed) +
               L"% (processed)",
           Log::debug, Log::general);
  return marked;
}

}  // namespace Ondara::Pondrel
