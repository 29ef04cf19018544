#pragma once

#include "controller/ScanResult.h"
#include "controller/StartScanParameters.h"

#include <config/LedCalibrationImages.h>
#include <config/RackLayout.h>
#include <config/StitchingSettings.h>
#include <config/TileMotionCorrectionSettings.h>
#include <imageprocessing/Point.h>
#include <libutils/StopToken.h>

#include <boost/core/noncopyable.hpp>
#include <boost/signals2/signal.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Ondara::LibKelvoController {

/// The scan workflow as the state machine drives it: the image-processing configuration of the
/// instrument, and one chamber scan at a time.
///
/// startScan runs the start chain on its caller's thread and returns once the first tile has been
/// requested; the scan then ends in exactly one signal, emitted on a scan-device thread (never with
/// a lock held that a slot may need):
/// - scanFinished, always holding the stitched images of the chamber;
/// - errorOccurred, with the text of the failure that ended the scan.
/// Each report names the scan it belongs to, as the workflow knows it when it makes the report: a
/// scan device's failure while one of a scan's tiles is awaited is that scan's; one that comes while
/// no tile is awaited (a tray move, the keep-alive) belongs to no scan.
/// The configuration operations are called while no scan runs; those that the final processing
/// reads wait for a processing that an abandoned scan left running, and the plate layout given
/// during a scan applies to the next one. Every wait of an operation called on behalf of an action
/// also ends when that action's stop token is stopped.
class IImageAcquisition : private boost::noncopyable {
 public:
  /// Names one scan in the workflow's reports; noScan names none.
  using ScanId = std::uint64_t;
  static constexpr ScanId noScan = 0;

  /// One per successful scan: the stitched image of each requested channel.
  boost::signals2::signal<void(ScanId, ScanResult)> scanFinished;
  /// A failure of a running scan (after startScan returned) or of its final processing, or of the
  /// scan device outside any scan (noScan).
  boost::signals2::signal<void(ScanId, std::wstring)> errorOccurred;

  virtual ~IImageAcquisition() = default;

  /// Tile geometry for planning, the debug-image and crop switches, and the stitcher's own set-up.
  [[nodiscard]] virtual tl::expected<void, std::wstring> configureStitcher(const StitchingSettings& settings,
                                                                           const LibUtils::StopToken& stop) = 0;
  /// Decodes the LED calibration pictures into one flat-field corrector per light-engine channel.
  [[nodiscard]] virtual tl::expected<void, std::wstring> configureFlatFieldCorrection(
      const LedCalibrationImages& images, const LibUtils::StopToken& stop) = 0;
  /// Stores the plate layout; always succeeds.
  [[nodiscard]] virtual tl::expected<void, std::wstring> setLayout(const RackLayout& layout) = 0;
  /// Stores the camera's hot-pixel list.
  [[nodiscard]] virtual tl::expected<void, std::wstring> setHotPixels(
      const std::vector<ImageProcessing::Point>& hotPixels, const LibUtils::StopToken& stop) = 0;
  /// Stores the tile-motion correction settings; an empty value switches the correction off.
  [[nodiscard]] virtual tl::expected<void, std::wstring> setTileMotionCorrection(
      const std::optional<TileMotionCorrectionSettings>& settings, const LibUtils::StopToken& stop) = 0;
  /// Aborts the scan under way, wherever it is, and the board's action that the workflow runs for
  /// it. While a tile's start is under way (the board may not have its action yet), the board is
  /// told once the start returns; the aborted action's end that the board reports then is the
  /// scan's end.
  [[nodiscard]] virtual tl::expected<void, std::wstring> abort() = 0;
  /// Says that a scan is about to be started and gives the name its reports will carry: an abort
  /// from now on belongs to that scan and stops it wherever it is in its start, even when the abort
  /// comes before startScan. An abort that came before this call belongs to the scans before, and
  /// stays theirs. A scan started without notice gets a name of its own.
  [[nodiscard]] virtual ScanId announceScan() = 0;
  /// Blocks until the board's last action that the workflow started has ended (its pictures, its
  /// failure, or an abort's answer that nothing runs): nothing new (an initialisation's steps) may
  /// reach the board before. Fails when the stop is requested, or when the action has not ended
  /// in the workflow's set time.
  [[nodiscard]] virtual tl::expected<void, std::wstring> waitForBoardAction(const LibUtils::StopToken& stop) = 0;
  /// Blocks until the heat foil is in its working band, at most about six minutes, or until the
  /// stop is requested.
  [[nodiscard]] virtual tl::expected<void, std::wstring> waitForHeatfoilTemperature(
      const LibUtils::StopToken& stop) = 0;
  /// Runs the start chain and requests the first tile; the outcome arrives through the signals. It
  /// first waits for the board's last action as waitForBoardAction does, which the scan's abort ends.
  [[nodiscard]] virtual tl::expected<void, std::wstring> startScan(StartScanParameters parameters) = 0;
  /// Refuses a scan that the instrument cannot carry out before anything moves: a chamber that
  /// cannot be planned, whose tiles lie beyond the stage's travel or whose pictures would not fit
  /// in memory. startScan makes the same check; this lets a request be refused before it is taken.
  [[nodiscard]] virtual tl::expected<void, std::wstring> checkScanPlan(const StartScanParameters& parameters) = 0;
};

}  // namespace Ondara::LibKelvoController
