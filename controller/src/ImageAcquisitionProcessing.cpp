// The final processing of a chamber scan: tiles to corrected, shifted and stitched images.

#include "controller/ImageAcquisition.h"

#include "ImageAcquisitionState.h"
#include "OwnedTask.h"

#include "controller/ChannelTable.h"
#include "controller/StepGuard.h"

#include <imageprocessing/ImageFiles.h>
#include <imageprocessing/ImageOperations.h>
#include <imageprocessing/ImageShift.h>
#include <imageprocessing/OutlierRemoval.h>
#include <imageprocessing/ShiftEstimation.h>
#include <imageprocessing/TileGrid.h>
#include <libutils/ChannelLogger.h>
#include <libutils/DateTime.h>
#include <libutils/Text.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace Ondara::LibKelvoController {

namespace {

namespace Log = LibUtils::Log;
namespace IP = ImageProcessing;
const Log::ChannelLogger logger{&Log::log, Log::impro};

using Result = tl::expected<void, std::wstring>;

/// The reference channel of the tile-motion correction: the light engine's channel of client
/// channel 0 ("Blue").
std::uint64_t referenceChannel() { return toChannelVolpiIndex(ChannelIndex{0})->index; }

}  // namespace

// ---- Flat-field debug folder -------------------------------------------------------------------

Result ImageAcquisition::prepareFlatImagesDirectory(const std::wstring& chamber) {
  if (!writesDebugImages()) return {};
  try {
    const std::wstring name = chamber + L"_flat_" + LibUtils::toWString(LibUtils::currentDate()) + L"-" +
                              LibUtils::toWString(LibUtils::currentTime());
    const boost::filesystem::path folder = rawImageFolder->parent_path() / "flat" / name;
    if (!boost::filesystem::create_directories(folder)) {
      return fail(L"Failed to create the directory of flat image");
    }
    flatImagesFolder = folder.wstring();
    return {};
  } catch (const std::exception& error) {
    return fail(L"Failed to create the directory of flat image: " + LibUtils::exceptionText(error));
  }
}

bool ImageAcquisition::writesDebugImages() const { return rawImageFolder && writeFlatDebugImages; }

std::wstring ImageAcquisition::debugFileName(std::uint64_t channel, std::uint64_t position,
                                             const wchar_t* suffix) const {
  const boost::filesystem::path file =
      boost::filesystem::path(flatImagesFolder) /
      (processingChamber + L"_CH_" + std::to_wstring(channel) + L"_index_" + std::to_wstring(position) + suffix);
  return file.wstring();
}

// ---- Final processing --------------------------------------------------------------------------

void ImageAcquisition::produceFinalImages() {
  const NamedScope scope(L"Produce final images total");
  const bool began = beginProcessing();
  {
    // The records leave the tile loop: an unrelated device error that resets the loop meanwhile
    // must not pull them away from under the tasks.
    std::lock_guard<std::mutex> guard(loopMutex);
    processingTiles = std::move(scan->scanned);
    scan->scanned.clear();
    scan->remaining.clear();
    processingScan = scan->id;
    processingChamber = scan->request.chamber;
    processingLayout = scan->layout;
  }
  if (!began) {
    // The instrument is being configured anew: this scan was given up before its last tile came.
    processingTiles.clear();
    logger(L"Final processing of chamber " + LibUtils::escapeControlCharacters(processingChamber) +
               L" given up for a new configuration",
           Log::info);
    return;
  }
  std::stable_sort(processingTiles.begin(), processingTiles.end(), [](const ScannedTile& a, const ScannedTile& b) {
    return a.tile.y < b.tile.y || (a.tile.y == b.tile.y && a.tile.x < b.tile.x);
  });
  Result processed;
  if (rawImageFolder) processed = resetRawImageFolder();
  TilesMutex tilesMutex;
  if (processed) processed = processTiles(tilesMutex);
  tl::expected<ChannelImages, std::wstring> images = tl::make_unexpected(std::wstring());
  if (processed) {
    images = stitchAndCrop(tilesMutex);
    if (!images) processed = fail(images.error());
  }
  // The processed tiles are in the stitched images now; they go before the receivers of the
  // result get to hold it.
  tilesMutex.tiles.clear();
  processingTiles.clear();
  // The configuration is no longer read: a slot of the signals below may configure anew.
  const bool stopped = processingStopped();
  endProcessing();
  // Nothing is signalled while this object is being destroyed, nor for a scan that was given up
  // (the error that ended it has been reported; the configuration stopped its processing).
  if (gate->isClosed()) return;
  if (stopped) {
    logger(L"Final processing of chamber " + LibUtils::escapeControlCharacters(processingChamber) +
               L" stopped for a new configuration",
           Log::info);
    return;
  }
  if (!processed) {
    errorOccurred(processingScan, processed.error());
    return;
  }
  {
    std::lock_guard<std::mutex> guard(loopMutex);
    scan->reverseOrder = false;
  }
  // The last thing this call does: a slot may destroy this object.
  scanFinished(processingScan, ScanResult(std::make_shared<const ChannelImages>(std::move(*images))));
}

Result ImageAcquisition::processTiles(TilesMutex& tilesMutex) {
  const NamedScope scope(L"Tiles processing total");
  Result result;
  for (std::uint64_t position = 0; position < processingTiles.size() && result; ++position) {
    // Stopped for a new configuration, for the destructor, or because the scan was aborted.
    if (gate->isClosed() || processingStopped() || isAborted(processingScan)) {
      result = fail(L"Scan aborted");
      break;
    }
    OwnedTask tile(
        [this, position, &tilesMutex](const LibUtils::StopToken&) { return processTile(position, tilesMutex); },
        !settings.parallelProcessing);
    result = tile.wait();
  }
  // The pending motion correction is collected on every path, before the tile map goes; its
  // result only counts when nothing failed before.
  const Result motion = collectTileMotion();
  if (result && !motion) result = motion;
  return result;
}

Result ImageAcquisition::collectTileMotion() {
  if (!pendingTileMotion) return {};
  const Result motion = pendingTileMotion->wait();
  pendingTileMotion.reset();
  return motion;
}

Result ImageAcquisition::processTile(std::uint64_t position, TilesMutex& tilesMutex) {
  const StepGuard step(L"One tile processing");
  ScannedTile& record = processingTiles.at(position);
  if (!record.images) return {};
  std::vector<std::unique_ptr<OwnedTask>> channels;
  // Each tile is processed once: its pictures move into the channel tasks, which then own them,
  // instead of being copied next to the record.
  for (auto& [channel, exposures] : *record.images) {
    auto work = std::make_shared<std::vector<IP::Image>>(std::move(exposures));
    channels.push_back(std::make_unique<OwnedTask>(
        [this, position, channel = channel.index, work, &tilesMutex](const LibUtils::StopToken&) {
          return processTileLed(position, channel, std::move(*work), tilesMutex);
        },
        !settings.parallelProcessing));
  }
  record.images.reset();
  Result result;
  for (auto& channel : channels) {
    const Result done = channel->wait();
    if (result && !done) result = done;
  }
  const Result motion = collectTileMotion();
  if (result && !motion) result = motion;
  if (!result) return result;
  pendingTileMotion = std::make_unique<OwnedTask>(
      [this, position, &tilesMutex](const LibUtils::StopToken&) { return correctTileMotion(position, tilesMutex); },
      !settings.parallelProcessing);
  return {};
}

Result ImageAcquisition::processTileLed(std::uint64_t position, std::uint64_t channel, std::vector<IP::Image> exposures,
                                        TilesMutex& tilesMutex) {
  const StepGuard step(L"One tile led processing");
  if (exposures.empty()) return fail(L"No picture for channel " + std::to_wstring(channel));
  IP::Image sum(IP::Size{exposures.front().width() / 2, exposures.front().height() / 2}, 0.0);
  const auto saturated = saturatedFactory.create(exposures, hotPixels);
  const std::size_t last = exposures.size() - 1;
  for (std::size_t j = 0; j < exposures.size(); ++j) {
    logger(L"Tiling: num " + std::to_wstring(j) + L" out of " + std::to_wstring(last) + L" for channel " +
               std::to_wstring(channel),
           Log::debug);
    tl::expected<IP::Image, std::wstring> dark =
        tl::make_unexpected(std::wstring(L"Dark corrector should be initialized."));
    {
      const StepGuard darkStep(L"Dark field correction");
      // Each raw picture goes as soon as its corrected copy exists, so a channel holds at most
      // one picture more than it needs at any time.
      IP::Image raw = std::move(exposures[j]);
      if (darkCorrector) dark = darkCorrector->correct(raw);
    }
    // Reported once, by the final processing, like every other channel error.
    if (!dark) return fail(dark.error());
    tl::expected<IP::Image, std::wstring> fixed = tl::make_unexpected(std::wstring());
    {
      const StepGuard fixStep(L"Fix isolated pixels");
      fixed = saturated->fixIsolatedSaturatedPixels(*dark);
      dark = IP::Image();
    }
    if (!fixed) return fail(fixed.error());
    const StepGuard binStep(L"Binning");
    sum.add(IP::binImage(std::move(*fixed)));
  }
  tl::expected<IP::Image, std::wstring> marked = tl::make_unexpected(std::wstring());
  {
    const StepGuard flatStep(L"Flat field correction");
    const auto flat = correctFlatField(sum, channel);
    if (!flat) return fail(flat.error());
    marked = saturated->markSaturatedPixels(*flat);
  }
  if (!marked) return fail(marked.error());
  {
    const StepGuard rateStep(L"Saturated pixel rate");
    const auto [raw, processed] = saturated->getSaturationRates(*marked);
    logger(L"Tile saturation " + LibUtils::fixedText(raw) + L"% (raw) - " + LibUtils::fixedText(processed) +
               L"% (processed)",
           Log::debug);
  }
  if (writesDebugImages()) {
    const auto written = IP::writeImage(debugFileName(channel, position, L"_flat.tif"), *marked);
    if (!written) return written;
  }
  const std::size_t index = processingTiles.size() - 1 - position;
  std::lock_guard<std::mutex> guard(tilesMutex.mutex);
  tilesMutex.tiles[channel].emplace(index, std::move(*marked));
  return {};
}

Result ImageAcquisition::correctTileMotion(std::uint64_t position, TilesMutex& tilesMutex) {
  const StepGuard step(L"Tile motion correction");
  if (!tileMotionSettings) {
    logger(L"Tile motion correction have been deactivated", Log::debug);
    return {};
  }
  const std::uint64_t reference = referenceChannel();
  const std::size_t index = processingTiles.size() - 1 - position;
  const auto& motion = *tileMotionSettings;
  std::vector<std::uint64_t> channels;
  IP::Image referencePicture;
  {
    std::lock_guard<std::mutex> guard(tilesMutex.mutex);
    const auto referenceTiles = tilesMutex.tiles.find(reference);
    if (referenceTiles == tilesMutex.tiles.end()) {
      logger(L"Tile motion correction have been deactivated since there is no reference channel", Log::debug);
      return {};
    }
    logger(L"Shifting tile " + std::to_wstring(position), Log::debug);
    const auto tile = referenceTiles->second.find(index);
    if (tile == referenceTiles->second.end()) return {};
    // The filter writes into the tile's own pixels (its result only shares them); the copy taken
    // for the estimate outside the lock is made after it.
    if (const auto filtered = IP::removeOutliers(tile->second, motion.outliersThreshold, motion.outliersAperture);
        !filtered) {
      return fail(filtered.error());
    }
    referencePicture = tile->second;
    for (const auto& entry : tilesMutex.tiles) channels.push_back(entry.first);
  }
  const IP::PeakConstraint constraint{true, motion.maxTranslation, motion.maxTranslation};
  // The reference is windowed and transformed once for the whole tile, and the channels, which do
  // not depend on each other, are estimated side by side: the estimates are the longest chain of
  // the processing. Their results are taken over in channel order below, as one after another.
  const IP::PreparedPicture preparedReference = IP::prepareForShift(referencePicture, true);
  struct Motion {
    bool found = false;
    IP::ShiftEstimate estimate;
    IP::Image shifted;
  };
  std::vector<Motion> motions(channels.size());
  std::vector<std::unique_ptr<OwnedTask>> estimates;
  for (std::size_t k = 0; k < channels.size(); ++k) {
    if (channels[k] == reference) continue;
    estimates.push_back(std::make_unique<OwnedTask>(
        [&, k](const LibUtils::StopToken&) -> Result {
          IP::Image picture;
          {
            std::lock_guard<std::mutex> guard(tilesMutex.mutex);
            auto& tiles = tilesMutex.tiles[channels[k]];
            const auto tile = tiles.find(index);
            if (tile == tiles.end()) return {};
            // In place, as for the reference above.
            if (const auto filtered =
                    IP::removeOutliers(tile->second, motion.outliersThreshold, motion.outliersAperture);
                !filtered) {
              return fail(filtered.error());
            }
            picture = tile->second;
          }
          // The estimate works outside the lock, so the channels of the next tile go on.
          Motion& result = motions[k];
          result.estimate = IP::estimateShift(IP::prepareForShift(picture, true), preparedReference, constraint);
          result.shifted = IP::shiftImage(picture, cv::Point(-result.estimate.shift.x, -result.estimate.shift.y));
          result.found = true;
          return {};
        },
        !settings.parallelProcessing));
  }
  Result estimated;
  for (auto& estimate : estimates) {
    const Result done = estimate->wait();
    if (estimated && !done) estimated = done;
  }
  if (!estimated) return estimated;
  for (std::size_t k = 0; k < channels.size(); ++k) {
    const std::uint64_t channel = channels[k];
    if (channel != reference) {
      Motion& result = motions[k];
      if (!result.found) continue;
      logger(L"Shifting tile " + std::to_wstring(position) + L" led " + std::to_wstring(channel) + L" by x: " +
                 std::to_wstring(result.estimate.shift.x) + L" and y: " + std::to_wstring(result.estimate.shift.y) +
                 L" associated score: " + LibUtils::fixedText(result.estimate.score),
             Log::debug);
      std::lock_guard<std::mutex> guard(tilesMutex.mutex);
      tilesMutex.tiles[channel][index] = std::move(result.shifted);
    }
    if (writesDebugImages()) {
      IP::Image written;
      {
        std::lock_guard<std::mutex> guard(tilesMutex.mutex);
        const auto& tiles = tilesMutex.tiles[channel];
        const auto tile = tiles.find(index);
        if (tile == tiles.end()) continue;
        written = tile->second;
      }
      const auto result = IP::writeImage(debugFileName(channel, position, L"_flat_shifted.tif"), written);
      if (!result) return result;
    }
  }
  return {};
}

tl::expected<ChannelImages, std::wstring> ImageAcquisition::stitchAndCrop(TilesMutex& tilesMutex) {
  const NamedScope scope(L"Stitching");
  logger(L"Starting stitching...", Log::debug);
  std::set<double> columns;
  std::set<double> rows;
  for (const auto& record : processingTiles) {
    columns.insert(record.tile.x);
    rows.insert(record.tile.y);
  }
  const IP::TileGrid grid(columns.size(), rows.size());
  auto stitched = stitcher.stitchBestFit(tilesMutex.tiles, grid);
  // A failed stitch has nothing to crop.
  if (!stitched) return tl::make_unexpected(stitched.error());
  if (cropStitchedToFinalSize) {
    const auto limit = [this](double wellSizeMm) {
      const double pixels = wellSizeMm / pixelPitchMm;
      return pixels > 0.0 ? static_cast<std::size_t>(pixels) : std::size_t{0};
    };
    const std::size_t widthLimit = limit(processingLayout.wellSizeXMm);
    const std::size_t heightLimit = limit(processingLayout.wellSizeYMm);
    for (auto& [channel, image] : *stitched) {
      image = IP::cropImage(image, IP::Point{0, 0},
                            IP::Point{std::min(image.width(), widthLimit), std::min(image.height(), heightLimit)});
    }
  }
  logger(L"Stitching completed", Log::debug);
  ChannelImages images;
  for (auto& [channel, image] : *stitched) {
    const auto client = toChannelIndex(ChannelVolpiIndex{channel});
    if (!client) return tl::make_unexpected(client.error());
    images.emplace(*client, std::move(image));
  }
  return images;
}

tl::expected<IP::Image, std::wstring> ImageAcquisition::correctFlatField(const IP::Image& image,
                                                                         std::uint64_t channel) const {
  const auto corrector = flatCorrectors.find(channel);
  if (corrector == flatCorrectors.end()) {
    return tl::make_unexpected(L"Unable to find flat field corrector for channel '" + std::to_wstring(channel) + L"'");
  }
  return corrector->second->correct(image);
}

}  // namespace Ondara::LibKelvoController
