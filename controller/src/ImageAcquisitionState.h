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

/// The board's one action, as the workflow put it there: whose it is (scan, tile, attempt) and its
/// phase. The board runs one action at a time and reports each one's end once, with its pictures or
/// a failure; the reports name no action, so this record says whose they are:
/// - pictures end the action on the board, whatever its phase;
/// - a failure ends a running action (one being aborted, or whose abort was sent, included); while
///   the action is programmed for a scan that goes on, a failure is taken for its end too (the
///   board may report it before the start returns). While its abort is owed, a failure is no end
///   of it: the board has not been told to stop, and the action barely began if it runs at all;
/// - once the action has ended, pictures are a late report of an ended scan, and a failure is news
///   of no scan.
/// When the board refuses the repetition of a tile, the attempt before it is taken to run on (the
/// failure taken for its end was another part's of the board), and its end is awaited.
/// Nothing new reaches the board while the phase is not ended.
struct ImageAcquisition::BoardAction {
  /// No report is awaited for this action any more.
  bool isOver() const { return phase == Phase::ended || (phase == Phase::aborting && endCame); }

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
    /// The abort has been sent; the action's end is still to come.
    aborted,
    /// The board runs no action of this workflow.
    ended,
  };
  /// Names the action among all the workflow put on the board; 0 before the first.
  std::uint64_t serial = 0;
  ScanId scan = noScan;
  /// The tile's position among the scan's tiles, and 1 or 2 for its first attempt or its repetition.
  std::uint64_t tile = 0;
  unsigned attempt = 0;
  Phase phase = Phase::ended;
  /// A failure was taken for this action's end while its start was under way: an abort that
  /// finds nothing confirms it. Otherwise an abort that finds nothing shows that the action ended
  /// by itself just before, and its end is still to come.
  bool endTaken = false;
  /// The action's end came while its abort was being sent.
  bool endCame = false;
  /// For a repetition: the attempt before it (its serial, 0 when none), and whether that attempt's
  /// start is still under way, for when the board refuses the repetition.
  std::uint64_t previousSerial = 0;
  bool previousStartUnderWay = false;
};

/// The failed result of a step of ImageAcquisition with its error text.
inline tl::expected<void, std::wstring> fail(std::wstring text) { return tl::make_unexpected(std::move(text)); }

}  // namespace Ondara::LibKelvoController
