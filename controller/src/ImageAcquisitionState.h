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

/// The failed result of a step of ImageAcquisition with its error text.
inline tl::expected<void, std::wstring> fail(std::wstring text) { return tl::make_unexpected(std::move(text)); }

}  // namespace Ondara::LibKelvoController
