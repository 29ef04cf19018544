#include "controller/ImageAcquisition.h"

#include "ImageAcquisitionState.h"
#include "OwnedTask.h"

#include "controller/CaptureCount.h"
#include "controller/HeatfoilWait.h"
#include "controller/StepGuard.h"

#include <imageprocessing/ImageFiles.h>
#include <imageprocessing/OpenCvWarmUp.h>
#include <libutils/ChannelLogger.h>
#include <libutils/Files.h>
#include <libutils/Text.h>

#include <boost/filesystem/operations.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <utility>

namespace Ondara::LibKelvoController {

namespace {

namespace Log = LibUtils::Log;
const Log::ChannelLogger logger{&Log::log, Log::impro};

using Result = tl::expected<void, std::wstring>;

constexpr std::int64_t shortestExposureMs = 5;
constexpr double degreesPerRadian = 57.29577951307855;

const wchar_t* const scanAbortedText = L"Scan aborted";
const wchar_t* const boardTimedOutText = L"The board's last action did not end in time";

bool matchesPlan(const ImageStack& stack, const AcquisitionSequence& plan) {
  if (stack.size() != plan.channels.size()) return false;
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (stack[i].first != plan.channels[i].channel) return false;
  }
  return true;
}

/// A count or size that may lie beyond 64 bits, as a whole number.
std::wstring wholeText(double value) {
  std::wostringstream text;
  text.imbue(std::locale::classic());
  text << std::fixed << std::setprecision(0) << value;
  return text.str();
}

std::uint64_t physicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

/// The stack with pictures that share the given pictures' pixel buffers.
ImageStack sharePixels(const ImageStack& stack) {
  ImageStack shared;
  shared.reserve(stack.size());
  for (const auto& [channel, pictures] : stack) {
    std::vector<ImageProcessing::Image> views;
    views.reserve(pictures.size());
    for (const auto& picture : pictures) views.emplace_back(picture.mat());
    shared.emplace_back(channel, std::move(views));
  }
  return shared;
}

}  // namespace

ImageAcquisition::ImageAcquisition(IVolpiControl& volpi, ImageProcessing::IDarkFieldCorrectorFactory& darkFactory,
                                   ImageProcessing::IFlatFieldCorrectorFactory& flatFactory,
                                   ImageProcessing::ISaturatedPixelsFactory& saturatedFactory,
                                   ImageProcessing::IChamberStitcher& stitcher,
                                   std::optional<boost::filesystem::path> rawImageFolder, IClock& clock,
                                   ImageAcquisitionSettings settings)
    : volpi(volpi),
      darkFactory(darkFactory),
      flatFactory(flatFactory),
      saturatedFactory(saturatedFactory),
      stitcher(stitcher),
      rawImageFolder(std::move(rawImageFolder)),
      clock(clock),
      settings(settings),
      tilingLayout(std::make_unique<TilingLayout>()),
      scan(std::make_unique<ScanState>()),
      board(std::make_unique<BoardAction>()),
      gate(std::make_shared<LibUtils::CallGate>()) {
  // The processing tasks use OpenCV from several threads at once; none exists yet.
  ImageProcessing::warmUpOpenCv();
  if (this->rawImageFolder) {
    const auto reset = resetRawImageFolder();
    if (!reset) logger(reset.error(), Log::error);
  }
  // The slot enters the gate before it touches this object, so a slot that the scan device starts
  // while this object is being destroyed returns without touching it. It takes the reports that
  // say whose they are, which the device's plain signals do not.
  using LibUtils::CallGate;
  reportConnection = volpi.reported.connect(
      CallGate::guarded(gate, [this](const ScanDeviceReport& report) { onScanDeviceReport(report); }));
}

ImageAcquisition::~ImageAcquisition() {
  // No call begins any more; then the waits of those under way end, and they are waited for.
  gate->refuse();
  {
    std::lock_guard<std::mutex> guard(abortMutex);
    abortStop.requestStop();
  }
  processingWaiters.notifyAll();
  boardWaiters.notifyAll();
  reportConnection.disconnect();
  gate->close();
}

// ---- Configuration -------------------------------------------------------------------------

Result ImageAcquisition::configureStitcher(const StitchingSettings& stitching, const LibUtils::StopToken& stop) {
  return whileNotProcessing(
      [&]() -> Result {
        logger(L"Configuring stitcher...", Log::debug);
        {
          std::lock_guard<std::mutex> guard(loopMutex);
          tilingLayout->tileWidthMm = static_cast<double>(stitching.tileWidth) * pixelPitchMm;
          tilingLayout->tileHeightMm = static_cast<double>(stitching.tileHeight) * pixelPitchMm;
          tilingLayout->overlapHorizontalMm = static_cast<double>(stitching.overlapHorizontal) * pixelPitchMm;
          tilingLayout->overlapVerticalMm = static_cast<double>(stitching.overlapVertical) * pixelPitchMm;
        }
        writeFlatDebugImages = stitching.writeFlatDebugImages;
        cropStitchedToFinalSize = stitching.cropStitchedToFinalSize;
        auto configured = stitcher.configure(stitching);
        if (!configured) return configured;
        logger(L"Configuring stitcher - Done", Log::debug);
        return {};
      },
      stop);
}

Result ImageAcquisition::configureFlatFieldCorrection(const LedCalibrationImages& images,
                                                      const LibUtils::StopToken& stop) {
  return whileNotProcessing([&] { return installFlatFieldCorrectors(images); }, stop);
}

Result ImageAcquisition::installFlatFieldCorrectors(const LedCalibrationImages& images) {
  logger(L"Configuring shading correction...", Log::debug);
  for (const auto& [led, bytes] : images) {
    const std::wstring name = L"'LED" + std::to_wstring(led.index) + L"'";
    auto corrector = flatFactory.create(ImageProcessing::decodeImage(bytes));
    if (!corrector) return fail(L"Unable to initialize flat field corrector for " + name + L":" + corrector.error());
    logger(L"Initialized calibration frame for " + name + L" (gain: " +
               LibUtils::fixedText((*corrector)->getScaleFactor()) + L").",
           Log::debug);
    flatCorrectors.emplace(led.index, std::move(*corrector));
  }
  logger(L"Configuring shading correction - Done", Log::debug);
  return {};
}

Result ImageAcquisition::setLayout(const RackLayout& layout) {
  // A scan under way keeps the layout it started with.
  std::lock_guard<std::mutex> guard(loopMutex);
  tilingLayout->rackLayout = layout;
  return {};
}

Result ImageAcquisition::setHotPixels(const std::vector<ImageProcessing::Point>& pixels,
                                      const LibUtils::StopToken& stop) {
  return whileNotProcessing(
      [&]() -> Result {
        hotPixels = pixels;
        logger(L"Set hotpixels", Log::debug);
        return {};
      },
      stop);
}

Result ImageAcquisition::setTileMotionCorrection(const std::optional<TileMotionCorrectionSettings>& motion,
                                                 const LibUtils::StopToken& stop) {
  // The processing's tasks read these settings: a processing that cannot be stopped in time fails
  // the call, as it does every other configuration call.
  return whileNotProcessing(
      [&]() -> Result {
        tileMotionSettings = motion;
        return {};
      },
      stop);
}

Result ImageAcquisition::whileNotProcessing(const std::function<Result()>& change, const LibUtils::StopToken& stop) {
  {
    std::lock_guard<std::mutex> guard(processingMutex);
    ++configurationCalls;
  }
  // Waits on the caller's own token: the caller's stop ends the wait at once; the processing's end
  // and the destructor wake it among the waiters.
  bool ended = false;
  {
    const auto waiting = processingWaiters.enter(stop);
    ended = clock.waitUntil(clock.deadlineAfter(settings.processingStopTimeout), stop, [this] {
      if (gate->isClosed()) return true;
      std::lock_guard<std::mutex> guard(processingMutex);
      return !processingRunning;
    });
  }
  Result result =
      ended && !gate->isClosed() ? change() : fail(L"Unable to configure while a scan's pictures are processed");
  {
    std::lock_guard<std::mutex> guard(processingMutex);
    --configurationCalls;
  }
  return result;
}

bool ImageAcquisition::beginProcessing() {
  std::lock_guard<std::mutex> guard(processingMutex);
  if (configurationCalls > 0) return false;
  processingRunning = true;
  return true;
}

void ImageAcquisition::endProcessing() {
  {
    std::lock_guard<std::mutex> guard(processingMutex);
    processingRunning = false;
  }
  processingWaiters.notifyAll();
}

bool ImageAcquisition::processingStopped() const {
  std::lock_guard<std::mutex> guard(processingMutex);
  return configurationCalls > 0;
}

Result ImageAcquisition::abort() {
  // Belongs to the newest scan named: the one under way, or the one announced and still getting
  // ready. It neither retries nor goes on to the next tile, a start chain under way stops at its
  // next step, and a final processing at its next tile.
  std::uint64_t abortNow = 0;
  bool owed = false;
  {
    std::lock_guard<std::mutex> guard(loopMutex);
    abortedScan = std::max(abortedScan, lastScanId.load());
    abortNow = requestAbortLocked();
    owed = board->phase == BoardAction::Phase::abortOwed;
  }
  {
    // A scan start's heat-foil wait under way ends now; later waits get a stop of their own.
    std::lock_guard<std::mutex> guard(abortMutex);
    if (!gate->isClosed()) {
      abortStop.requestStop();
      abortStop = LibUtils::StopSource();
    }
  }
  if (abortNow != 0) return sendAbort(abortNow);
  // The board may not have the tile's action yet, and would find nothing to abort.
  if (owed) logger(L"Abort of the board waits for the return of the tile start under way", Log::info);
  // Otherwise the board runs no action of this workflow, or has been told to stop it.
  return {};
}

ImageAcquisition::ScanId ImageAcquisition::announceScan() {
  // Aborts asked for before are older scans': they stay theirs.
  const ScanId scan = ++lastScanId;
  announcedScan = scan;
  return scan;
}

bool ImageAcquisition::isAborted(ScanId scanId) const {
  std::lock_guard<std::mutex> guard(loopMutex);
  return isAbortedLocked(scanId);
}

bool ImageAcquisition::isAbortedLocked(ScanId scanId) const { return scanId != noScan && scanId <= abortedScan; }

bool ImageAcquisition::isEndedLocked(ScanId scanId) const { return scanId != noScan && scanId <= endedScan; }

LibUtils::StopToken ImageAcquisition::abortToken() const {
  std::lock_guard<std::mutex> guard(abortMutex);
  return abortStop.token();
}

// ---- Start chain ----------------------------------------------------------------------------

Result ImageAcquisition::checkScanPlan(const StartScanParameters& parameters) {
  TilingLayout layout;
  {
    std::lock_guard<std::mutex> guard(loopMutex);
    layout = *tilingLayout;
  }
  return checkPlan(layout, parameters);
}

Result ImageAcquisition::checkPlan(const TilingLayout& layout, const StartScanParameters& request) {
  const auto position = parseChamberId(request.chamber);
  if (!position) return fail(position.error());
  const Tile chamber = chamberArea(*position, layout.rackLayout);
  const auto columns = tileCount(chamber.width, layout.tileWidthMm, layout.overlapHorizontalMm);
  if (!columns) return fail(columns.error());
  const auto rows = tileCount(chamber.height, layout.tileHeightMm, layout.overlapVerticalMm);
  if (!rows) return fail(rows.error());
  if (*columns > 0 && *rows > 0) {
    if (auto reachable = checkTravel(layout, chamber, *rows, *columns, request); !reachable) return reachable;
    // A raw picture is twice the tile's binned size each way, in 4-byte pixels; every tile takes
    // at least one, whatever the exposures.
    const double pictureBytes =
        16.0 * std::round(layout.tileWidthMm / pixelPitchMm) * std::round(layout.tileHeightMm / pixelPitchMm);
    const std::size_t pictures =
        std::max<std::size_t>(captureCount(buildAcquisitionSequence(request.exposures, false)), 1);
    const double tiles = static_cast<double>(*columns) * static_cast<double>(*rows);
    const double needed = tiles * static_cast<double>(pictures) * pictureBytes;
    const std::uint64_t available = settings.pictureMemoryBytes.value_or(physicalMemoryBytes());
    if (needed > static_cast<double>(available)) {
      return fail(L"Chamber pictures do not fit in memory: chamber " + request.chamber + L", " + wholeText(tiles) +
                  L" tiles of " + std::to_wstring(pictures) + L" pictures need " + wholeText(needed) + L" bytes, " +
                  std::to_wstring(available) + L" bytes available");
    }
  }
  // Now that the plan is known to be bounded, the planning may lay it out and make its own checks.
  const auto tiles = planChamberTiles(layout, request.chamber);
  if (!tiles) return fail(tiles.error());
  return {};
}

Result ImageAcquisition::checkTravel(const TilingLayout& layout, const Tile& chamber, std::uint64_t rows,
                                     std::uint64_t columns, const StartScanParameters& request) {
  // The setting files name no travel limits of the axes, and the tray's park and load positions
  // are no bound either: the simulated plate's own far chambers lie beyond the load position. What
  // bounds a target is what the board can be sent, a signed 32-bit position in um once the scan
  // device has added the calibration's zero points.
  const ScanSettings stage = volpi.getSettings();
  const std::wstring prefix = L"Chamber is beyond the stage's travel: chamber " + request.chamber + L", ";
  constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
  struct Axis {
    const wchar_t* name;
    std::int64_t zero;
  };
  const Axis optics{L"optics", std::int64_t{stage.trayZero.optics} + stage.holderZero.optics};
  const Axis tray{L"tray", std::int64_t{stage.trayZero.tray} + stage.holderZero.tray};
  // The tile positions grow or shrink steadily along both axes: the first and the last tile of
  // the grid are the extremes.
  for (const Tile& tile : {tileAt(layout, chamber, 0, 0), tileAt(layout, chamber, rows - 1, columns - 1)}) {
    const auto position = toScanPosition(tileCentre(tile), request.focus);
    if (!position) return fail(prefix + position.error());
    for (const auto& [axis, planned] : {std::pair{optics, position->optics}, std::pair{tray, position->tray}}) {
      const std::int64_t target = planned + axis.zero;
      if (target < low || target > high) {
        return fail(prefix + axis.name + L" target " + std::to_wstring(target) + L" um outside " +
                    std::to_wstring(low) + L" to " + std::to_wstring(high) + L" um");
      }
    }
  }
  return {};
}

Result ImageAcquisition::startScan(StartScanParameters parameters) {
  const LibUtils::CallGate::Pass call = gate->enter();
  if (!call) return fail(scanAbortedText);
  // An announced scan keeps the abort asked for it since the announcement (an alert while its
  // caller was still getting ready); a scan started without notice gets a name of its own, which
  // no earlier abort names.
  ScanId scanId = announcedScan.exchange(noScan);
  if (scanId == noScan) scanId = ++lastScanId;
  // Nothing of this scan reaches the board before the board's last action has ended; this scan's
  // abort ends the wait.
  switch (waitUntilBoardFree(abortToken(), [this, scanId] { return isAborted(scanId); })) {
    case BoardWait::free: break;
    case BoardWait::stopped: return fail(scanAbortedText);
    case BoardWait::timedOut: return fail(boardTimedOutText);
  }
  return runStartChain(scanId, std::move(parameters));
}

Result ImageAcquisition::runStartChain(ScanId scanId, StartScanParameters parameters) {
  const NamedScope scope(L"Start scan total");
  const std::wstring chamber = parameters.chamber;
  const StartScanParameters request = parameters;
  TilingLayout layout;
  {
    std::lock_guard<std::mutex> guard(loopMutex);
    resetTileLoop();
    // A new scan starts with a clean loop whatever the previous one left behind.
    scan->id = scanId;
    scan->expectingImages = false;
    scan->retried = false;
    scan->reverseOrder = false;
    scan->request = std::move(parameters);
    scan->plan = buildAcquisitionSequence(scan->request.exposures, scan->reverseOrder);
    layout = *tilingLayout;
    scan->layout = layout.rackLayout;
  }
  auto step = checkExposures();
  // The chamber name becomes part of folder and file names, and a plan beyond the stage or the
  // memory would run for good: refuse them before a file or folder is touched or anything moves.
  if (step) step = checkPlan(layout, request);
  if (step && rawImageFolder) step = LibUtils::checkDiskSpace(*rawImageFolder, settings.requiredFreeBytes);
  if (step) step = waitForHeatfoil(abortToken(), [this, scanId] { return isAborted(scanId); });
  if (step) step = prepareFlatImagesDirectory(chamber);
  if (step) step = stopIfAborted(scanId);
  AcquisitionSequence plan;
  {
    std::lock_guard<std::mutex> guard(loopMutex);
    plan = scan->plan;
  }
  if (step) step = volpi.prepareScan(plan);
  if (step) step = stopIfAborted(scanId);
  if (step) step = acquireDark();
  if (step) {
    const auto temperature = volpi.getHeatsinkTemperature();
    if (temperature) {
      logger(L"Heatsink temperature: " + LibUtils::fixedText(*temperature) + L" \u00B0C", Log::info);
    } else {
      step = fail(temperature.error());
    }
  }
  if (step) step = checkTilt();
  if (!step) return step;
  auto tiles = planChamberTiles(layout, chamber);
  if (!tiles) return fail(tiles.error());
  if (tiles->empty()) return fail(L"No tile to scan in chamber " + chamber);
  if (auto stopped = stopIfAborted(scanId); !stopped) return stopped;
  {
    std::lock_guard<std::mutex> guard(loopMutex);
    scan->remaining.assign(tiles->begin(), tiles->end());
    scan->tileCount = tiles->size();
    scan->reverseOrder = false;
  }
  scanNextTile();
  return {};
}

Result ImageAcquisition::checkExposures() const {
  std::lock_guard<std::mutex> guard(loopMutex);
  for (const auto& channel : scan->plan.channels) {
    for (const auto exposure : channel.exposuresMs) {
      if (exposure < shortestExposureMs) return fail(L"Given exposure time is bellow 5ms");
    }
  }
  return {};
}

Result ImageAcquisition::stopIfAborted(ScanId scanId) const {
  if (isAborted(scanId) || gate->isClosed()) return fail(scanAbortedText);
  return {};
}

Result ImageAcquisition::waitForBoardAction(const LibUtils::StopToken& stop) {
  const LibUtils::CallGate::Pass call = gate->enter();
  if (!call) return fail(scanAbortedText);
  switch (waitUntilBoardFree(stop, [] { return false; })) {
    case BoardWait::free: return {};
    case BoardWait::stopped: return fail(L"Stopped while the board's last action was under way");
    case BoardWait::timedOut: return fail(boardTimedOutText);
  }
  return {};
}

ImageAcquisition::BoardWait ImageAcquisition::waitUntilBoardFree(const LibUtils::StopToken& token,
                                                                 const std::function<bool()>& stopped) {
  const auto free = [this] {
    std::lock_guard<std::mutex> guard(loopMutex);
    return board->phase == BoardAction::Phase::ended;
  };
  if (free()) return BoardWait::free;
  logger(L"Waiting for the end of the board's last action", Log::info);
  bool ended = false;
  {
    const auto waiting = boardWaiters.enter(token);
    ended = clock.waitUntil(clock.deadlineAfter(settings.boardActionTimeout), token,
                            [&] { return gate->isClosed() || stopped() || free(); });
  }
  if (!gate->isClosed() && !stopped() && free()) {
    logger(L"The board's last action has ended: the board is free", Log::info);
    return BoardWait::free;
  }
  if (!ended && !token.stopRequested()) {
    logger(boardTimedOutText, Log::error);
    // The end is owed and did not come: the record is given up, so that the next wait goes on
    // and finds the board as it is.
    giveUpBoardAction();
    return BoardWait::timedOut;
  }
  return BoardWait::stopped;
}

Result ImageAcquisition::waitForHeatfoilTemperature(const LibUtils::StopToken& stop) {
  const LibUtils::CallGate::Pass call = gate->enter();
  if (!call) return fail(scanAbortedText);
  // The caller's action owns this wait: its stop ends it. The destructor ends it at its next check.
  return waitForHeatfoil(stop, [this] { return gate->isClosed(); });
}

Result ImageAcquisition::waitForHeatfoil(const LibUtils::StopToken& token, const std::function<bool()>& stopped) {
  const NamedScope scope(L"Wait for heatfoil temperature");
  const auto waited = HeatfoilWait(volpi, clock, Log::impro).run(token, stopped);
  if (!waited) return fail(waited.error());
  if (*waited == HeatfoilWait::End::stopped) return fail(scanAbortedText);
  return {};
}

Result ImageAcquisition::acquireDark() {
  const NamedScope scope(L"Acquire dark");
  auto frame = volpi.acquireImage();
  if (!frame) return fail(frame.error());
  logger(L"Configuring dark correction...", Log::debug);
  logger(L"Hotpixels list: ", Log::debug);
  for (const auto& pixel : hotPixels) {
    logger(L"x: " + std::to_wstring(pixel.x) + L" y: " + std::to_wstring(pixel.y), Log::debug);
  }
  logger(L"--------------", Log::debug);
  auto corrector = darkFactory.create(*frame);
  if (!corrector) return fail(L"Unable to initialize dark field corrector':" + corrector.error());
  darkCorrector = std::move(*corrector);
  logger(L"Configuring dark correction - Done", Log::debug);
  return {};
}

Result ImageAcquisition::checkTilt() {
  const NamedScope scope(L"Check instrument angle");
  const auto limits = volpi.getSettings().maximumAngles;
  const auto angles = volpi.measureInclination();
  if (!angles) return fail(angles.error());
  const std::wstring roll = LibUtils::fixedText(angles->roll * degreesPerRadian);
  const std::wstring pitch = LibUtils::fixedText(angles->pitch * degreesPerRadian);
  logger(L"Instrument angles, roll: " + roll + L", pitch: " + pitch + L" (degrees)", Log::debug);
  if (std::fabs(angles->roll) > limits.roll || std::fabs(angles->pitch) > limits.pitch) {
    return fail(L"Instrument is too tilted, roll: " + roll + L" degrees and pitch: " + pitch + L" degrees");
  }
  return {};
}

// ---- Tile loop -------------------------------------------------------------------------------

void ImageAcquisition::scanNextTile() {
  using Phase = BoardAction::Phase;
  ScanPosition position;
  AcquisitionSequence plan;
  ScanId scanId = noScan;
  bool noTileLeft = false;
  std::optional<std::wstring> positionError;
  std::uint64_t serial = 0;
  {
    std::lock_guard<std::mutex> guard(loopMutex);
    scanId = scan->id;
    noTileLeft = scan->remaining.empty();
    if (!noTileLeft) {
      scan->expectingImages = true;
      const bool repetition = scan->retried;
      if (repetition) {
        logger(L"SOS Retrying to scan the tile", Log::warn);
        // Only the failed attempt's record goes; a loop that holds none keeps what it has.
        if (!scan->scanned.empty()) scan->scanned.pop_back();
      }
      const Tile& tile = scan->remaining.front();
      scan->scanned.push_back(ScannedTile{tile, std::nullopt});
      auto planned = toScanPosition(tileCentre(tile), scan->request.focus);
      if (planned) {
        position = *planned;
      } else {
        positionError = planned.error();
      }
      scan->plan = buildAcquisitionSequence(scan->request.exposures, scan->reverseOrder);
      scan->reverseOrder = !scan->reverseOrder;
      plan = scan->plan;
      if (!positionError) {
        // On the board's record before the request: the tile's end may come before startScan
        // returns. An abort that came after the start chain's last look at it is owed.
        serial = ++lastActionSerial;
        BoardAction next;
        next.serial = serial;
        next.scan = scanId;
        next.tile = scan->scanned.size() - 1;
        next.attempt = repetition ? 2U : 1U;
        next.phase = isAbortedLocked(scanId) ? Phase::abortOwed : Phase::programming;
        *board = next;
      }
    }
  }
  if (noTileLeft) {
    endScanWithError(scanId, L"No tile left to scan", false);
    return;
  }
  if (positionError) {
    endScanWithError(scanId, L"Failed to start a scan for a tile: " + *positionError, false);
    return;
  }
  const auto started = volpi.startScan(position, std::move(plan));
  std::uint64_t abortNow = 0;
  {
    std::lock_guard<std::mutex> guard(loopMutex);
    abortNow = startReturnedLocked(serial, started);
  }
  if (abortNow != 0) {
    logger(L"A tile was started while its scan ended: its action is aborted", Log::info);
    (void)sendAbort(abortNow);
  } else {
    boardWaiters.notifyAll();
  }
  if (started) return;
  endScanWithError(scanId, L"Failed to start a scan for a tile: " + started.error(), false);
}

std::uint64_t ImageAcquisition::startReturnedLocked(std::uint64_t serial,
                                                    const tl::expected<ScanActionId, std::wstring>& started) {
  using Phase = BoardAction::Phase;
  if (board->serial != serial) {
    // The record has moved on: the action's end came before its start returned (and the next
    // tile's start runs already), or the record was given up. Either way the action is over.
    if (started) doneAction = std::max(doneAction, *started);
    logger(L"The start of a tile whose record has moved on has returned", Log::debug);
    return 0;
  }
  if (!started) {
    // Nothing of this start reached the board.
    if (board->phase == Phase::programming || board->phase == Phase::abortOwed) board->phase = Phase::ended;
    return 0;
  }
  board->action = *started;
  switch (board->phase) {
    // The board has the action now: an owed abort goes out.
    case Phase::abortOwed: board->phase = Phase::aborting; return serial;
    case Phase::programming: board->phase = Phase::running; return 0;
    // Its end came already.
    default: return 0;
  }
}

void ImageAcquisition::onScanDeviceReport(const ScanDeviceReport& report) {
  switch (report.source) {
    case ScanDeviceReport::Source::tile: {
      // The pictures are shared, not copied: a tile's pictures are tens of megabytes, and a copy per
      // tile (the last one held until the final processing ends, since that runs inside the
      // emission) would cost time and memory for nothing. This object is the scan device's one
      // receiver of the pictures, and the device lets go of them after the emission.
      std::optional<ImageStack> pictures;
      if (!report.failure && report.pictures) pictures = sharePixels(*report.pictures);
      onTileEnd(report.action, std::move(pictures), report.failure);
      return;
    }
    case ScanDeviceReport::Source::move:
      // A move's success is its caller's business; its failure is news of no scan.
      if (report.failure) onDeviceFailure(*report.failure);
      return;
    case ScanDeviceReport::Source::board: onDeviceFailure(report.failure.value_or(std::wstring())); return;
  }
}

void ImageAcquisition::onTileEnd(ScanActionId action, std::optional<ImageStack> pictures,
                                 const std::optional<std::wstring>& failure) {
  const LibUtils::CallGate::Pass call = gate->enter();
  if (!call) return;
  // What the end is, by the board's record.
  enum class Kind {
    /// The end of an action that is over, or of none the workflow knows.
    late,
    /// The end of the tile the scan awaits: the tile loop's rules.
    tileEnd,
    /// The end of the action of a scan that was aborted and has not ended: that scan's end.
    abortedScanEnd,
    /// The end of the action of a scan whose end has been reported already.
    endedScan,
  };
  Kind kind = Kind::late;
  bool retry = false;
  ScanId owner = noScan;
  {
    std::lock_guard<std::mutex> guard(loopMutex);
    if (isRecordedActionLocked(action)) {
      const ScanId actionScan = board->scan;
      endBoardActionLocked(action);
      if (isEndedLocked(actionScan)) {
        kind = Kind::endedScan;
      } else if (isAbortedLocked(actionScan)) {
        kind = Kind::abortedScanEnd;
        owner = actionScan;
      } else if (scan->expectingImages) {
        // The record's action is the current scan's: a new scan's start chain runs only once the
        // record has ended (or was given up, and then no end matches it).
        kind = Kind::tileEnd;
        owner = actionScan;
        if (failure) {
          retry = !scan->retried;
          if (retry) scan->retried = true;
        }
      }
    }
  }
  boardWaiters.notifyAll();
  const std::wstring text = failure.value_or(std::wstring(scanAbortedText));
  switch (kind) {
    case Kind::late:
      logger(L"End of a board action that is over is dropped (action " + std::to_wstring(action) + L")" +
                 (failure ? L": " + *failure : std::wstring()),
             Log::info);
      return;
    case Kind::endedScan:
      logger(L"End of a tile of a scan that has ended is dropped" + (failure ? L": " + *failure : std::wstring()),
             Log::info);
      return;
    case Kind::abortedScanEnd: endScanWithError(owner, text, true); return;
    case Kind::tileEnd: break;
  }
  if (!failure) {
    takePictures(pictures ? std::move(*pictures) : ImageStack());
    return;
  }
  if (retry) {
    logger(*failure, Log::warn);
    scanNextTile();
    return;
  }
  endScanWithError(owner, *failure, true);
}

void ImageAcquisition::takePictures(ImageStack stack) {
  std::optional<std::wstring> error;
  bool last = false;
  ScanId scanId = noScan;
  {
    std::lock_guard<std::mutex> guard(loopMutex);
    scanId = scan->id;
    scan->expectingImages = false;
    scan->retried = false;
    if (!scan->remaining.empty()) scan->remaining.pop_front();
    if (scan->scanned.empty() || scan->scanned.back().images) {
      error = L"Invalid state: image received when none was expected";
    } else if (!matchesPlan(stack, scan->plan)) {
      error = L"Invalid image stack received";
    } else {
      scan->scanned.back().images = std::move(stack);
      last = scan->remaining.empty();
    }
  }
  if (error) {
    endScanWithError(scanId, *error, false);
  } else if (last) {
    finishScan(scanId);
  } else {
    scanNextTile();
  }
}

void ImageAcquisition::onDeviceFailure(const std::wstring& text) {
  const LibUtils::CallGate::Pass call = gate->enter();
  if (!call) return;
  // It ends no action of the board: the action under way goes on until its own end comes. While a
  // tile of a scan that goes on is awaited, it ends that scan (whose action is then aborted);
  // otherwise it is news of no scan.
  ScanId owner = noScan;
  {
    std::lock_guard<std::mutex> guard(loopMutex);
    if (scan->expectingImages && !isAbortedLocked(scan->id) && !isEndedLocked(scan->id)) owner = scan->id;
  }
  endScanWithError(owner, text, owner != noScan);
}

void ImageAcquisition::finishScan(ScanId scanId) {
  Result step;
  const auto heatfoil = volpi.checkHeatfoilTemperature();
  if (!heatfoil) step = fail(heatfoil.error().message);
  if (step) step = checkTilt();
  if (step) step = volpi.updateLifetimeValues();
  if (!step) {
    endScanWithError(scanId, step.error(), false);
    return;
  }
  produceFinalImages();
}

void ImageAcquisition::endScanWithError(ScanId scanId, const std::wstring& text, bool resetLoop) {
  std::uint64_t abortNow = 0;
  {
    std::lock_guard<std::mutex> guard(loopMutex);
    // Every error that ends the scan leaves the loop idle, so no later unrelated error is taken
    // for a failed tile and scanned again.
    if (scanId == scan->id || scanId == noScan) {
      scan->expectingImages = false;
      scan->retried = false;
      scan->reverseOrder = false;
      if (resetLoop) resetTileLoop();
    }
    if (scanId != noScan && !isEndedLocked(scanId)) {
      // The scan is over: what still comes for it requests no tile and starts no processing.
      endedScan = scanId;
      // Unless the board was told to stop it already, its action may run on: aborted now, or once
      // its start under way returns.
      if (board->scan == scanId) abortNow = requestAbortLocked();
    }
  }
  // Before the failure is reported: the instrument goes offline on it, and does not drive the board
  // while it reads Offline.
  if (abortNow != 0) (void)sendAbort(abortNow);
  errorOccurred(scanId, text);
}

std::uint64_t ImageAcquisition::requestAbortLocked() {
  using Phase = BoardAction::Phase;
  switch (board->phase) {
    case Phase::running: board->phase = Phase::aborting; return board->serial;
    case Phase::programming: board->phase = Phase::abortOwed; return 0;
    default: return 0;
  }
}

Result ImageAcquisition::sendAbort(std::uint64_t serial) {
  using Phase = BoardAction::Phase;
  auto answer = volpi.abort();
  {
    std::lock_guard<std::mutex> guard(loopMutex);
    // Whatever the board answered, the action's end comes from the board: after an abort that
    // stopped it, and before the answer (or as the next end reported) when nothing was left to
    // abort. Unless it came while the abort was sent, it is still awaited.
    if (board->serial == serial && board->phase == Phase::aborting) {
      board->phase = board->endCame ? Phase::ended : Phase::aborted;
    }
  }
  boardWaiters.notifyAll();
  if (!answer) logger(L"Abort of the board's action failed: " + answer.error(), Log::info);
  return answer;
}

bool ImageAcquisition::isRecordedActionLocked(ScanActionId action) const {
  using Phase = BoardAction::Phase;
  if (action == 0 || action <= doneAction) return false;
  if (board->phase == Phase::ended || (board->phase == Phase::aborting && board->endCame)) return false;
  if (board->action != 0) return action == board->action;
  // The start is under way: the board runs nothing of this workflow but what it starts.
  return board->phase == Phase::programming || board->phase == Phase::abortOwed;
}

void ImageAcquisition::endBoardActionLocked(ScanActionId action) {
  board->action = action;
  doneAction = std::max(doneAction, action);
  if (board->phase == BoardAction::Phase::aborting) {
    // The abort under way still goes out to the board: its answer ends the phase.
    board->endCame = true;
  } else {
    board->phase = BoardAction::Phase::ended;
  }
}

void ImageAcquisition::giveUpBoardAction() {
  {
    std::lock_guard<std::mutex> guard(loopMutex);
    if (board->phase == BoardAction::Phase::ended) return;
    const std::wstring action = board->action != 0 ? std::to_wstring(board->action) : std::wstring(L"not named yet");
    logger(L"The board's last action is given up: tile " + std::to_wstring(board->tile + 1) + L", attempt " +
               std::to_wstring(board->attempt) + L" of scan " + std::to_wstring(board->scan) + L" (board action " +
               action + L")",
           Log::error);
    doneAction = std::max(doneAction, board->action);
    board->phase = BoardAction::Phase::ended;
  }
  boardWaiters.notifyAll();
}

void ImageAcquisition::resetTileLoop() {
  scan->scanned.clear();
  scan->remaining.clear();
}

int ImageAcquisition::getScanProgress() const {
  std::lock_guard<std::mutex> guard(loopMutex);
  if (scan->tileCount == 0) return 0;
  const double done = static_cast<double>(scan->tileCount) - static_cast<double>(scan->remaining.size());
  return static_cast<int>(std::round(done / static_cast<double>(scan->tileCount) * 100.0));
}

Result ImageAcquisition::resetRawImageFolder() const {
  boost::system::error_code error;
  boost::filesystem::remove_all(*rawImageFolder, error);
  if (!error) boost::filesystem::create_directory(*rawImageFolder, error);
  if (error) {
    return fail(L"Failed to reset the raw image folder " + rawImageFolder->wstring() + L": " +
                LibUtils::toWString(error.message()));
  }
  return {};
}

// ---- Single-tile helpers -----------------------------------------------------------------------

tl::expected<ImageProcessing::Image, std::wstring> ImageAcquisition::correctDarkField(
    const ImageProcessing::Image& image) const {
  if (!darkCorrector) return tl::make_unexpected(std::wstring(L"Dark corrector should be initialized."));
  ImageProcessing::Image frame = image;
  return darkCorrector->correct(frame);
}

std::unique_ptr<ImageProcessing::ISaturatedPixels> ImageAcquisition::createSaturatedPixels(
    const std::vector<ImageProcessing::Image>& frames) const {
  return saturatedFactory.create(frames, hotPixels);
}

}  // namespace Ondara::LibKelvoController
