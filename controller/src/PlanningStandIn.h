/*
 * Plans a chamber's scan in steps that share no state. The chamber id gives a grid position, and
 * the rack layout and tile sizes give a serpentine list of overlapping tiles in millimetres. Each
 * tile's centre becomes a board scan position, and the requested exposures become an acquisition
 * sequence ordered by board channel. planChamberTiles calls parseChamberId and tileCount; the
 * other functions work on its results.
 */
#pragma once

// Temporary: the scan planning functions the workflow calls, kept private to this library until
// the planning module is merged in; then this file goes and the workflow includes that module.

#include "controller/ChannelIndex.h"
#include "controller/ChannelTable.h"

#include <config/RackLayout.h>
#include <config/ScanPosition.h>
#include <hal/AcquisitionSequence.h>

#include <tl/expected.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Ondara::LibKelvoController {

struct TilingLayout {
  RackLayout rackLayout;
  double tileWidthMm = 0.0;
  double tileHeightMm = 0.0;
  double overlapHorizontalMm = 0.0;
  double overlapVerticalMm = 0.0;
};

struct ChamberPosition {
  std::uint64_t column = 0;
  std::uint64_t row = 0;
};

struct Tile {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
};

struct TileCentre {
  double x = 0.0;
  double y = 0.0;
};

inline tl::expected<ChamberPosition, std::wstring> parseChamberId(const std::wstring& id) {
  const std::wstring prefix = L"Can not convert chamber position from ID : " + id + L": ";
  if (id.size() != 2) return tl::make_unexpected(prefix + L"invalid length");
  if (id[1] < L'0' || id[1] > L'9') return tl::make_unexpected(prefix + L"invalid stoul argument");
  if (static_cast<std::uint32_t>(id[0]) < 65U) return tl::make_unexpected(prefix + L"Unknown exception");
  // The digit gives the column as its value minus one, so digit 1 is column 0; the row is the
  // first character's code minus 65, and codes below 65 are refused.
  return ChamberPosition{static_cast<std::uint32_t>(static_cast<std::uint32_t>(id[1] - L'0') - 1U),
                         static_cast<std::uint64_t>(static_cast<std::uint32_t>(id[0]) - 65U)};
}

inline std::uint64_t tileCount(double length, double tile, double overlap) {
  const double k = std::ceil(length / tile);
  // Adds one overlap per tile boundary to the length and counts again: length 10, tile 4 and
  // overlap 1 give k = 3 and n = ceil(12 / 4) = 3, while length 8 gives k = 2 and n = ceil(9 / 4)
  // = 3.
  const double n = std::round(std::ceil(((k - 1) * overlap + length) / tile));
  return (n > 0.0) ? static_cast<std::uint64_t>(n) : 0U;
}

inline tl::expected<std::vector<Tile>, std::wstring> planChamberTiles(const TilingLayout& layout,
                                                                      const std::wstring& chamber) {
  const auto position = parseChamberId(chamber);
  if (!position) return tl::make_unexpected(position.error());
  const RackLayout& rack = layout.rackLayout;
  const double x0 = static_cast<double>(position->column) * rack.wellDistXMm + rack.offsetXMm;
  const double y0 = static_cast<double>(position->row) * rack.wellDistYMm + rack.offsetYMm;
  // Checked before counting, since tileCount divides by the tile size and a zero or negative size
  // would give no meaningful count.
  if (layout.tileWidthMm <= 0.0 || layout.tileHeightMm <= 0.0) return tl::make_unexpected(std::wstring(L"Bad tiling"));
  const auto columns = tileCount(rack.wellSizeXMm, layout.tileWidthMm, layout.overlapHorizontalMm);
  const auto rows = tileCount(rack.wellSizeYMm, layout.tileHeightMm, layout.overlapVerticalMm);
  std::vector<Tile> tiles;
  for (std::uint64_t i = 0; i < rows; ++i) {
    std::vector<Tile> row;
    for (std::uint64_t j = 0; j < columns; ++j) {
      const double dj = static_cast<double>(j);
      const double di = static_cast<double>(i);
      // Each step advances by the tile size less the overlap: with width 4 and overlap 1, the
      // columns start at x0, x0 + 3 and x0 + 6.
      row.push_back({(dj * layout.tileWidthMm + x0) - dj * layout.overlapHorizontalMm,
                     (di * layout.tileHeightMm + y0) - di * layout.overlapVerticalMm, layout.tileWidthMm,
                     layout.tileHeightMm});
    }
    // Odd rows run backwards, so two rows of three tiles come out as (0,0), (0,1), (0,2), (1,2),
    // (1,1), (1,0) in row, column order.
    if (i % 2 == 1) std::reverse(row.begin(), row.end());
    tiles.insert(tiles.end(), row.begin(), row.end());
  }
  return tiles;
}

inline TileCentre tileCentre(const Tile& tile) { return {tile.x + 0.5 * tile.width, tile.y + 0.5 * tile.height}; }

inline ScanPosition toScanPosition(const TileCentre& centre, std::int32_t focus) {
  ScanPosition position{};
  // The centre in millimetres is scaled by 1000 and rounded, y with its sign flipped, then each
  // axis is shifted by a fixed offset.
  position.optics = static_cast<std::int32_t>(std::round(-1000.0 * centre.y) + 78500.0);
  position.tray = static_cast<std::int32_t>(std::round(1000.0 * centre.x) - 6000.0);
  position.focus = focus;
  return position;
}

inline AcquisitionSequence buildAcquisitionSequence(const std::map<ChannelIndex, std::int64_t>& exposures,
                                                    bool reversed) {
  AcquisitionSequence sequence;
  for (const auto& [channel, exposure] : exposures) {
    ChannelExposures entry{*toChannelVolpiIndex(channel), {}};
    if (exposure > 1000) {
      // Exposures above 1000 are split into n equal captures of at most 1000 each, rounded down:
      // 2500 gives n = 3 captures of 833.
      const float n = std::ceil(static_cast<float>(exposure) / 1000.0F);
      const auto each = static_cast<std::int32_t>(std::floor(static_cast<float>(exposure) / n));
      entry.exposuresMs.assign(static_cast<std::size_t>(n), each);
    } else {
      entry.exposuresMs.push_back(exposure);
    }
    for (auto capture : entry.exposuresMs) sequence.longestExposureMs = std::max(sequence.longestExposureMs, capture);
    sequence.channels.push_back(entry);
  }
  // Sorted by board channel whatever the order of the map's keys; with reversed set, the order
  // becomes descending.
  std::sort(sequence.channels.begin(), sequence.channels.end(),
            [](const ChannelExposures& a, const ChannelExposures& b) { return a.channel < b.channel; });
  if (reversed) std::reverse(sequence.channels.begin(), sequence.channels.end());
  return sequence;
}

}  // namespace Ondara::LibKelvoController
