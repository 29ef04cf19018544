#pragma once

#include "controller/IClock.h"
#include "controller/IImageAcquisition.h"
#include "controller/IVolpiControl.h"
#include "controller/ImageStack.h"

#include <config/RackLayout.h>
#include <hal/AcquisitionSequence.h>
#include <hal/Mcu1ControlSettings.h>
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
  /// How long an initialisation or a new scan waits for the board's last action to end. The board
  /// control ends a scan action itself once its scan time-out has passed without the board's
  /// answer, and reports that end; a tile's start writes the tile's sequence first, each exchange
  /// within its reply time-out. The default allows both.
  std::chrono::steady_clock::duration boardActionTimeout = Mcu1ControlSettings{}.scanTimeout + std::chrono::minutes(1);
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
  [[nodiscard]] tl::expected<void, std::wstring> waitForBoardAction(const LibUtils::StopToken& stop) override;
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

  /// Every report of the scan device, by whose it is.
  void onScanDeviceReport(const ScanDeviceReport& report);

 private:
  struct ScannedTile;
  struct ScanState;
  struct BoardAction;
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
  Result stopIfAborted(ScanId scanId) const;
  /// How a wait for the board's last action ended.
  enum class BoardWait { free, stopped, timedOut };
  BoardWait waitUntilBoardFree(const LibUtils::StopToken& token, const std::function<bool()>& stopped);
  LibUtils::StopToken abortToken() const;
  /// An abort asked for this scan, or for a newer one (an abort belongs to the newest scan named).
  bool isAborted(ScanId scanId) const;
  bool isAbortedLocked(ScanId scanId) const;
  bool isEndedLocked(ScanId scanId) const;

  void scanNextTile();
  /// The start of the record's action has returned (the action's name, or why nothing reached the
  /// board); says the serial of an action whose owed abort is now to be sent (0: none).
  std::uint64_t startReturnedLocked(std::uint64_t serial, const tl::expected<ScanActionId, std::wstring>& started);
  /// The end of a tile's action: its pictures (a share of them), or its failure.
  void onTileEnd(ScanActionId action, std::optional<ImageStack> pictures, const std::optional<std::wstring>& failure);
  /// What the tile loop makes of the pictures of the tile it awaits.
  void takePictures(ImageStack stack);
  /// A failure of the board itself, or of a move: it ends no action of the board.
  void onDeviceFailure(const std::wstring& text);
  void finishScan(ScanId scanId);
  /// Reports the failure that ends the scan (noScan: a failure of no scan). When the board still
  /// runs the scan's action, it is aborted first (or the abort is owed while it is programmed).
  void endScanWithError(ScanId scanId, const std::wstring& text, bool resetLoop);
  /// Moves the board's action towards its abort: a running one is to be aborted now (its serial is
  /// returned, for sendAbort), one being programmed owes it; otherwise nothing is to be sent (0).
  std::uint64_t requestAbortLocked();
  /// Sends the abort of the action with this serial and records the board's answer.
  Result sendAbort(std::uint64_t serial);
  /// Whether a tile's end with this name is the record's action's end.
  bool isRecordedActionLocked(ScanActionId action) const;
  /// The record's action has ended.
  void endBoardActionLocked(ScanActionId action);
  /// Gives up the record whose action has not ended in time: its late end is dropped.
  void giveUpBoardAction();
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
  // The board's one action, as this workflow drives it: whose it is and what it is doing. Every
  // report of the scan device goes through it (see BoardAction), and nothing new reaches the board
  // until it has ended (boardWaiters).
  std::unique_ptr<BoardAction> board;
  // The serial of the last action put on the board.
  std::uint64_t lastActionSerial = 0;
  // The newest of the board's actions known to be over (ended, or given up): the board names its
  // actions in growing order, so the end of this one or an older one is late.
  ScanActionId doneAction = 0;
  // The newest scan that an abort was asked for: it and every older scan are aborted. An abort
  // belongs to the newest scan named when it comes, so the next announcement leaves it.
  ScanId abortedScan = noScan;
  // The newest scan whose end has been reported (its failure): what still comes for it, or for an
  // older one, is only logged.
  ScanId endedScan = noScan;
  // The waits for the board's last action to end (waitUntilBoardFree), woken whenever it changes.
  LibUtils::TokenWaiters boardWaiters;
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
  boost::signals2::scoped_connection reportConnection;
};

}  // namespace Ondara::LibKelvoController
