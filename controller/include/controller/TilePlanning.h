#pragma once

#include "controller/ChamberPosition.h"
#include "controller/PlatePoint.h"
#include "controller/Tile.h"
#include "controller/TilingLayout.h"

#include <config/ScanPosition.h>

#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Ondara::LibKelvoController {

/// The tiles that cover the named chamber, in scan order: row by row, every other row backwards.
/// A tile's place in the list is its index for the rest of the scan. A chamber name or a geometry
/// that cannot be planned, and a chamber that no tile covers, are refused with an error text.
[[nodiscard]] tl::expected<std::vector<Tile>, std::wstring> planChamberTiles(const TilingLayout& layout,
                                                                             const std::wstring& chamberId);

/// The place of a chamber named by a row letter and a column digit (B3: column 2, row 1).
[[nodiscard]] tl::expected<ChamberPosition, std::wstring> parseChamberId(const std::wstring& id);

/// The chamber's rectangle on the plate.
Tile chamberArea(const ChamberPosition& position, const RackLayout& layout);

/// How many tiles of the size, overlapping by the overlap, cover the length. A geometry that has
/// no count (a tile size of zero or less, an overlap as large as the tile, a negative length, a
/// value that is not finite) is refused with an error text.
[[nodiscard]] tl::expected<std::uint64_t, std::wstring> tileCount(double length, double tileSize, double overlap);

/// The tile in the given row and column of the rectangle's grid (0-based, before the serpentine
/// order): the very same computation as the tile list's, so corners compare exactly.
Tile tileAt(const TilingLayout& layout, const Tile& chamber, std::uint64_t row, std::uint64_t column);

/// The tiles of the rectangle in scan order (a serpentine); empty when the rectangle has no width
/// or no height. Refuses a geometry that tileCount refuses.
[[nodiscard]] tl::expected<std::vector<Tile>, std::wstring> layOutChamberTiles(const TilingLayout& layout,
                                                                               const Tile& chamber);

/// The centre of the tile.
PlatePoint tileCentre(const Tile& tile);

/// The axis position that scans the tile whose centre is given, with the focus in micrometres. A
/// centre whose axis values do not fit in 32 bits is refused with an error text.
[[nodiscard]] tl::expected<ScanPosition, std::wstring> toScanPosition(PlatePoint centre, std::int32_t focus);

}  // namespace Ondara::LibKelvoController
