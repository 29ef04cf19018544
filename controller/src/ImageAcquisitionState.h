#pragma once

// The private records of ImageAcquisition, shared by its two source files.

#include "controller/ImageAcquisition.h"
#include "controller/StartScanParameters.h"

#include "controller/CapturePlanning.h"
#include "controller/Tile.h"
#include "controller/TilePlanning.h"
#include "controller/TilingLayout.h"

#include <hal/AcquisitionSequence.h>

#include <tl/expected.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ondara::LibKelvoController {

/// One requested tile scan and, once they arrived, its pictures.
struct ImageAcquisition::ScannedTile {
  Tile tile;
  std::optional<ImageStack> images;
};

/// The tile loop of the current scan.
struct ImageAcquisition::ScanState {
  /// The scan this loop runs, named in its reports.
  ScanId id = noScan;
  StartScanParameters request;
  /// The plate layout as the scan found it when it started: a layout sent meanwhile is the next
  /// scan's.
  RackLayout layout;
  AcquisitionSequence plan;
  std::deque<Tile> remaining;
  std::uint64_t tileCount = 0;
  std::vector<ScannedTile> scanned;
  bool expectingImages = false;
  bool retried = false;
  bool reverseOrder = false;
};

/// The board's one action, as the workflow put it there: whose it is (scan, tile, attempt, and the
/// board's name for it) and its phase. The scan device says whose each report is: a tile's end
/// names its action, and a failure of the board itself ends no action. So:
/// - a tile's end ends exactly its action, in any phase. While the action's start is under way its
///   name is not known yet; the board runs one action at a time and the workflow puts nothing new
///   on it before the last action has ended, so an end with a name newer than every action known
///   to be over is the one being started;
/// - an end of an action that is over (ended, or given up) is logged and dropped;
/// - a failure of the board ends no action: while a scan runs it ends that scan (its action is
///   aborted, or the abort is owed), and the action's own end is still awaited.
/// Nothing new reaches the board while the phase is not ended; a wait for it that runs out of time
/// gives the record up, so the instrument is never held for good.
struct ImageAcquisition::BoardAction {
  enum class Phase {
    /// The tile's start is under way: the board control writes its sequence, and the board has no
    /// action to abort yet.
    programming,
    /// The start returned: the board runs the action.
    running,
    /// The scan ended or was aborted while the action was programmed: the abort is sent once the
    /// start returns (with the action on the board).
    abortOwed,
    /// The abort is being sent; the action's end may come before it returns (endCame), and the
    /// phase ends only with the abort's answer, so that the abort meets no newer action.
    aborting,
    /// The abort has been sent (whatever the board answered): the action's end is still to come.
    /// The board reports it after an abort that stopped the action, and has reported it, or
    /// reports it next, when nothing was left to abort.
    aborted,
    /// The board runs no action of this workflow.
    ended,
  };
  /// Names the record among all the workflow put on the board; 0 before the first.
  std::uint64_t serial = 0;
  /// The board's name for the action, once its start has returned or its end has come (0 before).
  ScanActionId action = 0;
  ScanId scan = noScan;
  /// The tile's position among the scan's tiles, and 1 or 2 for its first attempt or its repetition.
  std::uint64_t tile = 0;
  unsigned attempt = 0;
  Phase phase = Phase::ended;
  /// The action's end came while its abort was being sent.
  bool endCame = false;
};

/// The failed result of a step of ImageAcquisition with its error text.
inline tl::expected<void, std::wstring> fail(std::wstring text) { return tl::make_unexpected(std::move(text)); }

}  // namespace Ondara::LibKelvoController
