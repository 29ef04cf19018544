#pragma once

#include "FakeVolpiControl.h"
#include "Hold.h"
#include "VirtualClock.h"

#include <controller/ImageAcquisition.h>
#include <imageprocessing/DarkFieldCorrectorFactory.h>
#include <imageprocessing/FlatFieldCorrectorFactory.h>
#include <imageprocessing/IChamberStitcher.h>
#include <imageprocessing/SaturatedPixelsFactory.h>

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Ondara::TestSupport {

/// A chamber stitcher that keeps what it was given and answers with one constant picture of
/// `outputSize` per channel, or with the scripted error. Its stitching can be held, to keep a
/// scan's final processing running while a test acts.
class RecordingStitcher : public ImageProcessing::IChamberStitcher {
 public:
  tl::expected<void, std::wstring> configure(const LibKelvoController::StitchingSettings& settings) override;
  tl::expected<ImageProcessing::StitchedImages, std::wstring> stitchBestFit(
      const ImageProcessing::ChannelTiles& tiles, const ImageProcessing::TileGrid& grid) const override;
  tl::expected<ImageProcessing::StitchedImages, std::wstring> stitchNominal(
      const ImageProcessing::ChannelTiles& tiles, const ImageProcessing::TileGrid& grid) const override;

  ImageProcessing::ChannelTiles lastTiles() const;
  ImageProcessing::TileGrid lastGrid() const;

  ResultScript<tl::expected<void, std::wstring>> configureResult;
  std::optional<std::wstring> stitchError;
  ImageProcessing::Size outputSize{40, 30};
  /// Holds stitchBestFit calls while engaged.
  mutable Hold stitchHold;

 private:
  mutable std::mutex mutex;
  mutable ImageProcessing::ChannelTiles tiles;
  mutable ImageProcessing::TileGrid grid;
};

/// The outcomes a scan signalled, collected from any thread.
class ScanOutcomes {
 public:
  using ScanId = LibKelvoController::IImageAcquisition::ScanId;
  void finished(ScanId scan, LibKelvoController::ScanResult result);
  void failed(ScanId scan, std::wstring text);
  /// Waits (bounded) until at least count outcomes of either kind arrived.
  bool waitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  std::vector<LibKelvoController::ScanResult> results() const;
  std::vector<std::wstring> errors() const;
  /// The scan each outcome named, in the order the outcomes came.
  std::vector<ScanId> scans() const;

 private:
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<LibKelvoController::ScanResult> finishedResults;
  std::vector<std::wstring> errorTexts;
  std::vector<ScanId> reportScans;
};

/// A removed-on-exit folder under the temporary folder with a "Raw_Images" folder inside.
class TemporaryProfile {
 public:
  TemporaryProfile();
  ~TemporaryProfile();
  TemporaryProfile(const TemporaryProfile&) = delete;
  TemporaryProfile& operator=(const TemporaryProfile&) = delete;
  boost::filesystem::path root;
  boost::filesystem::path rawImages() const { return root / "Raw_Images"; }
  /// The folders inside "flat" beside the raw-image folder.
  std::vector<boost::filesystem::path> flatFolders() const;
  /// Names of the files in the folder that end with the suffix.
  static std::size_t countFiles(const boost::filesystem::path& folder, const std::string& suffix);
};

/// A workflow over the fake scan device, the real correctors and the recording stitcher, set up
/// for a 2 x 2 chamber of 32 x 24 pixel tiles ("A1") with flat-field pictures for all channels.
struct WorkflowFixture {
  explicit WorkflowFixture(bool withRawFolder = true, VirtualClock::Mode mode = VirtualClock::Mode::advanceOnSleep,
                           LibKelvoController::ImageAcquisitionSettings settings = {});
  ~WorkflowFixture();

  /// The request for chamber A1 with the exposures by client channel.
  static LibKelvoController::StartScanParameters request(std::map<std::uint64_t, std::int64_t> exposures,
                                                         std::wstring chamber = L"A1");
  static LibKelvoController::StitchingSettings stitchingSettings(bool debugImages);
  static LibKelvoController::RackLayout twoByTwoLayout();

  void configure(bool debugImages);
  void connect();

  FakeVolpiControl volpi;
  ImageProcessing::DarkFieldCorrectorFactory darkFactory;
  ImageProcessing::FlatFieldCorrectorFactory flatFactory;
  ImageProcessing::SaturatedPixelsFactory saturatedFactory;
  RecordingStitcher stitcher;
  VirtualClock clock;
  TemporaryProfile profile;
  ScanOutcomes outcomes;
  std::unique_ptr<LibKelvoController::ImageAcquisition> workflow;
};

}  // namespace Ondara::TestSupport
