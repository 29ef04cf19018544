#pragma once

#include "controller/IClock.h"
#include "controller/IImageAcquisition.h"
#include "controller/IVolpiControl.h"
#include "controller/ImageStack.h"

#include <config/RackLayout.h>
#include <hal/AcquisitionSequence.h>
#include <imageprocessing/IChamberStitcher.h>
#include <imageprocessing/IDarkFieldCorrector.h>
#include <imageprocessing/IDarkFieldCorrectorFactory.h>
#include <imageprocessing/IFlatFieldCorrector.h>
#include <imageprocessing/IFlatFieldCorrectorFactory.h>
#include <imageprocessing/ISaturatedPixels.h>
#include <imageprocessing/ISaturatedPixelsFactory.h>
#include <imageprocessing/StitchingTypes.h>
#include <libutils/CallGate.h>
#include <libutils/StopSource.h>
#include <libutils/TokenWaiters.h>

#include <boost/filesystem/path.hpp>
#include <boost/signals2/connection.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Ondara::LibKelvoController {

struct TilingLayout;
struct Tile;
class OwnedTask;

/// How the final processing uses the machine; the default is what the instrument runs.
struct ImageAcquisitionSettings {
  /// Each tile's channels, and each tile's motion correction, on threads of their own; false runs
  /// every task on the calling thread one after another (for comparison and diagnosis).
  bool parallelProcessing = true;
  /// The free space the raw-image folder's disk must offer before a scan starts.
  std::uint64_t requiredFreeBytes = 2000000000ULL;
  /// The most that the raw pictures of one chamber may take; empty: the machine's physical memory.
  std::optional<std::uint64_t> pictureMemoryBytes;
  /// How long a configuration call waits for the end of a final processing that it stopped.
  std::chrono::steady_clock::duration processingStopTimeout = std::chrono::minutes(2);
  /// How long an initialisation or a new scan waits for a tile start under way (the board control
  /// writes the tile's sequence, one exchange per entry, each within its reply time-out) and the
  /// abort it owes the board.
  std::chrono::steady_clock::duration tileStartTimeout = std::chrono::minutes(1);
};

/// One chamber scan from the start checks to the stitched images, and the image-processing
/// configuration of the instrument.
///
/// Threads: startScan and waitForHeatfoilTemperature block their caller; the slots run on the scan
/// device's threads, and after the last tile the final processing runs on the thread that delivered
/// it, with its tasks on threads this object owns and collects on every path. The destructor stops
/// the waits, lets running calls of other threads end and joins every task before anything goes.
class ImageAcquisition : public IImageAcquisition {
 public:
  /// The tile map of one chamber's processing with the lock that guards it.
  struct TilesMutex {
    ImageProcessing::ChannelTiles tiles;
    std::mutex mutex;
  };

  ImageAcquisition(IVolpiControl& volpi, ImageProcessing::IDarkFieldCorrectorFactory& darkFactory,
                   ImageProcessing::IFlatFieldCorrectorFactory& flatFactory,
                   ImageProcessing::ISaturatedPixelsFactory& saturatedFactory,
                   ImageProcessing::IChamberStitcher& stitcher, std::optional<boost::filesystem::path> rawImageFolder,
                   IClock& clock, ImageAcquisitionSettings settings = {});
  ~ImageAcquisition() override;

  [[nodiscard]] tl::expected<void, std::wstring> configureStitcher(const StitchingSettings& settings,
                                                                   const LibUtils::StopToken& stop) override;
  [[nodiscard]] tl::expected<void, std::wstring> configureFlatFieldCorrection(const LedCalibrationImages& images,
                                                                              const LibUtils::StopToken& stop) override;
  [[nodiscard]] tl::expected<void, std::wstring> setLayout(const RackLayout& layout) override;
  [[nodiscard]] tl::expected<void, std::wstring> setHotPixels(const std::vector<ImageProcessing::Point>& hotPixels,
                                                              const LibUtils::StopToken& stop) override;
  [[nodiscard]] tl::expected<void, std::wstring> setTileMotionCorrection(
      const std::optional<TileMotionCorrectionSettings>& settings, const LibUtils::StopToken& stop) override;
  [[nodiscard]] tl::expected<void, std::wstring> abort() override;
  [[nodiscard]] ScanId announceScan() override;
  [[nodiscard]] tl::expected<void, std::wstring> waitForTileStarts(const LibUtils::StopToken& stop) override;
  [[nodiscard]] tl::expected<void, std::wstring> waitForHeatfoilTemperature(const LibUtils::StopToken& stop) override;
  [[nodiscard]] tl::expected<void, std::wstring> startScan(StartScanParameters parameters) override;
  [[nodiscard]] tl::expected<void, std::wstring> checkScanPlan(const StartScanParameters& parameters) override;

  /// Creates this scan's folder of flat-field debug pictures beside the raw-image folder.
  [[nodiscard]] virtual tl::expected<void, std::wstring> prepareFlatImagesDirectory(const std::wstring& chamber);

  /// Takes a dark frame and installs its dark-field corrector.
  [[nodiscard]] tl::expected<void, std::wstring> acquireDark();
  [[nodiscard]] tl::expected<ImageProcessing::Image, std::wstring> correctDarkField(
      const ImageProcessing::Image& image) const;
  [[nodiscard]] tl::expected<ImageProcessing::Image, std::wstring> correctFlatField(const ImageProcessing::Image& image,
                                                                                    std::uint64_t channel) const;
  std::unique_ptr<ImageProcessing::ISaturatedPixels> createSaturatedPixels(
      const std::vector<ImageProcessing::Image>& frames) const;
  /// The share of the current scan's tiles whose pictures have arrived, in percent; 0 before any
  /// tile has been planned.
  int getScanProgress() const;

  /// The scan device's tile pictures and errors.
  void onImageStack(ImageStack stack);
  void onScanDeviceError(std::wstring text);

 private:
  struct ScannedTile;
  struct ScanState;
  using Result = tl::expected<void, std::wstring>;

  // Configuration against the final processing.
  Result installFlatFieldCorrectors(const LedCalibrationImages& images);
  /// Runs the change once no final processing runs: a running one is stopped at its next tile
  /// and waited for, at most processingStopTimeout and no longer than the caller's stop allows;
  /// a processing that does not end in time fails the change.
  Result whileNotProcessing(const std::function<Result()>& change, const LibUtils::StopToken& stop);
  bool beginProcessing();
  void endProcessing();
  bool processingStopped() const;

  // Start chain and tile loop.
  Result runStartChain(ScanId scanId, StartScanParameters parameters);
  Result checkPlan(const TilingLayout& layout, const StartScanParameters& request);
  Result checkTravel(const TilingLayout& layout, const Tile& chamber, std::uint64_t rows, std::uint64_t columns,
                     const StartScanParameters& request);
  Result checkExposures() const;
  Result waitForHeatfoil(const LibUtils::StopToken& token, const std::function<bool()>& stopped);
  Result checkTilt();
  Result stopIfAborted() const;
  /// How a wait for the tile starts under way ended.
  enum class BoardWait { free, stopped, timedOut };
  BoardWait waitUntilBoardFree(const LibUtils::StopToken& token, const std::function<bool()>& stopped);
  LibUtils::StopToken abortToken() const;
  /// Where the failure that ends a scan comes from, which tells what a failed abort of its tile means.
  enum class ScanEnd {
    /// A failure of the scan device, taken for the end of the tile awaited (its second one): the
    /// tile loop is reset. An abort that then finds nothing shows that the failure was the tile's
    /// own end, and no end of the tile is awaited any more (endedByDeviceFailure).
    deviceFailure,
    /// A finding of the workflow (a tile start that failed, wrong pictures, the end checks): the
    /// tile's end, when one may still come, is still to come whatever an abort answers.
    workflowFinding,
  };

  void scanNextTile();
  void finishScan(ScanId scanId);
  /// Reports the failure that ends the scan (noScan: a failure of no scan). A scan whose tile may
  /// still run on the board has that action aborted first, unless a tile start under way will.
  void endScanWithError(ScanId scanId, const std::wstring& text, ScanEnd end);
  /// Aborts the tile action of a scan that is over. A failed abort means that the failure that
  /// ended the scan was the tile's own end when a failure of the scan device ended it; otherwise the
  /// tile ran when the scan ended, and its end is still to come (the tile ended meanwhile).
  void abortTileOnBoard(ScanId scanId);
  /// Sends the abort that the returning tile starts owe, and lets the waits for them go on.
  void sendOwedAbort(ScanId scanId);
  void resetTileLoop();
  Result resetRawImageFolder() const;

  // Final processing of the collected tiles.
  void produceFinalImages();
  Result processTiles(TilesMutex& tilesMutex);
  Result processTile(std::uint64_t position, TilesMutex& tilesMutex);
  Result processTileLed(std::uint64_t position, std::uint64_t channel, std::vector<ImageProcessing::Image> exposures,
                        TilesMutex& tilesMutex);
  Result correctTileMotion(std::uint64_t position, TilesMutex& tilesMutex);
  Result collectTileMotion();
  tl::expected<ChannelImages, std::wstring> stitchAndCrop(TilesMutex& tilesMutex);
  std::wstring debugFileName(std::uint64_t channel, std::uint64_t position, const wchar_t* suffix) const;
  bool writesDebugImages() const;

  IVolpiControl& volpi;
  ImageProcessing::IDarkFieldCorrectorFactory& darkFactory;
  ImageProcessing::IFlatFieldCorrectorFactory& flatFactory;
  ImageProcessing::ISaturatedPixelsFactory& saturatedFactory;
  ImageProcessing::IChamberStitcher& stitcher;
  const std::optional<boost::filesystem::path> rawImageFolder;
  IClock& clock;
  const ImageAcquisitionSettings settings;
  const double pixelPitchMm = 0.0048;

  // Configuration: written by the configuration operations while no scan runs, read by the scan.
  std::unique_ptr<TilingLayout> tilingLayout;
  bool writeFlatDebugImages = true;
  bool cropStitchedToFinalSize = false;
  std::vector<ImageProcessing::Point> hotPixels;
  std::unique_ptr<ImageProcessing::IDarkFieldCorrector> darkCorrector;
  std::map<std::uint64_t, std::unique_ptr<ImageProcessing::IFlatFieldCorrector>> flatCorrectors;
  std::optional<TileMotionCorrectionSettings> tileMotionSettings;
  std::wstring flatImagesFolder;

  // The tile loop, shared by the caller of startScan and the scan device's threads.
  mutable std::mutex loopMutex;
  std::unique_ptr<ScanState> scan;
  // The scan a tile of which the board may still be running: named when the tile is requested, and
  // noScan once its pictures came. A failure leaves it named while the scan goes on: the scan device
  // reports a tile's failure and the board's other failures (the keep-alive) alike, so the tile may
  // still run. Once its scan is over, the first end that comes (pictures or a failure) is the tile's.
  ScanId boardScan = noScan;
  // The newest scan whose failure has been reported: it is over, and what still comes for it (its
  // tile's late end) is only logged.
  ScanId endedScan = noScan;
  // The newest scan that a failure of the scan device ended, taken for its tile's end: when the
  // abort of its tile finds nothing, that failure was the end, whenever the abort is sent.
  ScanId endedByDeviceFailure = noScan;
  // Tile starts under way. Until a start returns the board may not have the tile's action yet, and
  // an abort would find nothing to abort: the abort of a scan that ends or is aborted meanwhile is
  // owed (abortOwed), and sent by the last start to return (scanNextTile), and so once.
  int tileStarts = 0;
  // The scan whose tile's abort waits for the tile starts under way. A fact of its own: what comes
  // meanwhile (failures, aborts, the next scan's announcement) leaves it; the last start to return
  // clears it, and sends it (abortSending) unless no action of the scan is left on the board. Until
  // the abort has been sent nothing new reaches the board: an initialisation and a new scan wait
  // (boardWaiters).
  ScanId abortOwed = noScan;
  // The scan whose owed abort is being sent. The aborted action's end may come before the abort
  // returns, and is then its late end.
  ScanId abortSending = noScan;
  // The waits for the tile starts under way (waitUntilBoardFree), woken when a start returns and
  // when an owed abort has been sent.
  LibUtils::TokenWaiters boardWaiters;
  // Set under loopMutex, together with the test of tileStarts; read anywhere.
  std::atomic<bool> aborted{false};
  // The names handed out so far, and the one announceScan gave until its scan's startScan takes it
  // (noScan when none waits): that start keeps the abort.
  std::atomic<ScanId> lastScanId{noScan};
  std::atomic<ScanId> announcedScan{noScan};

  // Present only while the final processing runs.
  std::unique_ptr<OwnedTask> pendingTileMotion;
  std::vector<ScannedTile> processingTiles;
  ScanId processingScan = noScan;
  std::wstring processingChamber;
  RackLayout processingLayout;

  // Keeps the configuration calls and the final processing apart. The processing of a scan that
  // an error abandoned may still run when an initialisation configures anew: a configuration call
  // stops it at its next tile and waits (bounded) for its end before it writes, and a processing
  // does not begin while a configuration call is under way. A configuration call waits on its
  // caller's stop token, so the caller's stop ends the wait; the waiting tokens are kept here so
  // that the processing's end and the destructor wake them.
  mutable std::mutex processingMutex;
  bool processingRunning = false;
  int configurationCalls = 0;
  LibUtils::TokenWaiters processingWaiters;

  // Ends the waits under way when abort() or the destructor asks: abort() stops the current one
  // and puts a fresh one in place for the waits that begin after it.
  mutable std::mutex abortMutex;
  LibUtils::StopSource abortStop;

  // Lets the destructor wait for the calls of other threads (the slots, startScan and the
  // heat-foil wait); shared with the slots, which may run after this object is gone.
  std::shared_ptr<LibUtils::CallGate> gate;
  boost::signals2::scoped_connection imageConnection;
  boost::signals2::scoped_connection errorConnection;
};

}  // namespace Ondara::LibKelvoController
