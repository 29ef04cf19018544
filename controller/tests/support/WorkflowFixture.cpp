#include "WorkflowFixture.h"

#include <imageprocessing/ImageFiles.h>

#include <boost/filesystem/operations.hpp>

namespace Ondara::TestSupport {

using namespace LibKelvoController;
namespace IP = ImageProcessing;

tl::expected<void, std::wstring> RecordingStitcher::configure(const StitchingSettings&) {
  // Returns whatever configureResult yields next; the settings are ignored.
  return configureResult.next();
}

tl::expected<IP::StitchedImages, std::wstring> RecordingStitcher::stitchBestFit(const IP::ChannelTiles& given,
                                                                                const IP::TileGrid& givenGrid) const {
  // The hold is passed before the lock is taken, so a test can block a stitch here while still
  // reading lastTiles() and lastGrid().
  stitchHold.pass();
  std::lock_guard<std::mutex> guard(mutex);
  tiles = given;
  grid = givenGrid;
  if (stitchError) return tl::make_unexpected(*stitchError);
  IP::StitchedImages images;
  // On success every given channel gets one image of outputSize filled with 0.5.
  for (const auto& entry : given) images.emplace(entry.first, IP::Image(outputSize, 0.5));
  return images;
}

tl::expected<IP::StitchedImages, std::wstring> RecordingStitcher::stitchNominal(const IP::ChannelTiles&,
                                                                                const IP::TileGrid&) const {
  return tl::make_unexpected(std::wstring(L"not used"));
}

IP::ChannelTiles RecordingStitcher::lastTiles() const {
  std::lock_guard<std::mutex> guard(mutex);
  return tiles;
}

IP::TileGrid RecordingStitcher::lastGrid() const {
  std::lock_guard<std::mutex> guard(mutex);
  return grid;
}

void ScanOutcomes::finished(IImageAcquisition::ScanId scan, ScanResult result) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    finishedResults.push_back(std::move(result));
    // Finished and failed reports append their scan id to one shared list, so scans() keeps the
    // order of both kinds.
    reportScans.push_back(scan);
  }
  changed.notify_all();
}

void ScanOutcomes::failed(IImageAcquisition::ScanId scan, std::wstring text) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    errorTexts.push_back(std::move(text));
    reportScans.push_back(scan);
  }
  changed.notify_all();
}

bool ScanOutcomes::waitFor(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex);
  // Counts finished and failed reports together.
  return changed.wait_for(lock, timeout, [&] { return finishedResults.size() + errorTexts.size() >= count; });
}

std::vector<ScanResult> ScanOutcomes::results() const {
  std::lock_guard<std::mutex> guard(mutex);
  return finishedResults;
}

std::vector<std::wstring> ScanOutcomes::errors() const {
  std::lock_guard<std::mutex> guard(mutex);
  return errorTexts;
}

std::vector<IImageAcquisition::ScanId> ScanOutcomes::scans() const {
  std::lock_guard<std::mutex> guard(mutex);
  return reportScans;
}

TemporaryProfile::TemporaryProfile()
    : root(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("workflow-%%%%-%%%%-%%%%")) {
  boost::filesystem::create_directories(rawImages());
}

TemporaryProfile::~TemporaryProfile() {
  boost::system::error_code ignored;
  // The error code keeps removal failures from throwing out of the destructor.
  boost::filesystem::remove_all(root, ignored);
}

std::vector<boost::filesystem::path> TemporaryProfile::flatFolders() const {
  std::vector<boost::filesystem::path> folders;
  // Without a flat folder the result is an empty list rather than an iterator error.
  if (!boost::filesystem::is_directory(root / "flat")) return folders;
  for (const auto& entry : boost::filesystem::directory_iterator(root / "flat")) folders.push_back(entry.path());
  return folders;
}

std::size_t TemporaryProfile::countFiles(const boost::filesystem::path& folder, const std::string& suffix) {
  std::size_t count = 0;
  for (const auto& entry : boost::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // Matches the end of the file name: with suffix ".tif", "a.tif" counts, and a name shorter
    // than the suffix is skipped.
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) ++count;
  }
  return count;
}

WorkflowFixture::WorkflowFixture(bool withRawFolder, VirtualClock::Mode mode, ImageAcquisitionSettings settings)
    : clock(mode) {
  std::optional<boost::filesystem::path> raw;
  // Without the raw folder the workflow gets an empty optional path.
  if (withRawFolder) raw = profile.rawImages();
  workflow = std::make_unique<ImageAcquisition>(volpi, darkFactory, flatFactory, saturatedFactory, stitcher, raw,
                                                clock, settings);
  connect();
}

WorkflowFixture::~WorkflowFixture() {
  // Released first, so a stitch blocked on the hold can return before the threads are waited for.
  stitcher.stitchHold.release();
  // The scan device's threads may still deliver into the workflow: end them first.
  volpi.waitIdle();
  workflow.reset();
}

void WorkflowFixture::connect() {
  workflow->scanFinished.connect(
      [this](IImageAcquisition::ScanId scan, ScanResult result) { outcomes.finished(scan, std::move(result)); });
  workflow->errorOccurred.connect(
      [this](IImageAcquisition::ScanId scan, std::wstring text) { outcomes.failed(scan, std::move(text)); });
}

StartScanParameters WorkflowFixture::request(std::map<std::uint64_t, std::int64_t> exposures, std::wstring chamber) {
  StartScanParameters parameters;
  parameters.chamber = std::move(chamber);
  parameters.focus = 1500;
  // Each map entry becomes one channel exposure: {0: 100, 2: 50} sets channels 0 and 2.
  for (const auto& [channel, exposure] : exposures) parameters.exposures.emplace(ChannelIndex{channel}, exposure);
  return parameters;
}

StitchingSettings WorkflowFixture::stitchingSettings(bool debugImages) {
  StitchingSettings settings;
  settings.tileWidth = 32;
  settings.tileHeight = 24;
  settings.overlapHorizontal = 8;
  settings.overlapVertical = 6;
  settings.writeFlatDebugImages = debugImages;
  return settings;
}

RackLayout WorkflowFixture::twoByTwoLayout() {
  RackLayout layout;
  layout.offsetXMm = 10.0;
  layout.offsetYMm = 20.0;
  layout.nofWellsX = 4;
  layout.nofWellsY = 3;
  layout.wellSizeXMm = 0.25;
  layout.wellSizeYMm = 0.2;
  layout.wellDistXMm = 1.0;
  layout.wellDistYMm = 1.0;
  return layout;
}

void WorkflowFixture::configure(bool debugImages) {
  (void)workflow->configureStitcher(stitchingSettings(debugImages), {});
  (void)workflow->setLayout(twoByTwoLayout());
  LedCalibrationImages calibration;
  for (std::uint64_t led = 0; led < 6; ++led) {
    // Six LED calibration images, each a 16 by 12 image of 0.5 encoded as TIFF; the configuration
    // results are discarded.
    calibration.emplace(ChannelVolpiIndex{led}, *IP::encodeTiff(IP::Image(IP::Size{16, 12}, 0.5)));
  }
  (void)workflow->configureFlatFieldCorrection(calibration, {});
}

}  // namespace Ondara::TestSupport
