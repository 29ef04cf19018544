#include "controller/TilePlanning.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Ondara::LibKelvoController {

namespace {

const std::wstring chamberIdPrefix = L"Can not convert chamber position from ID : ";

tl::unexpected<std::wstring> chamberIdError(const std::wstring& id, const std::wstring& reason) {
  return tl::make_unexpected(chamberIdPrefix + id + L": " + reason);
}

// The optics axis runs against the plate's y, from 78.5 mm; the tray axis along x, from 6 mm.
constexpr double opticsOriginUm = 78500.0;
constexpr double trayOriginUm = 6000.0;

bool fitsInt32(double value) {
  return std::isfinite(value) && value >= static_cast<double>(std::numeric_limits<std::int32_t>::min()) &&
         value <= static_cast<double>(std::numeric_limits<std::int32_t>::max());
}

}  // namespace

tl::expected<ChamberPosition, std::wstring> parseChamberId(const std::wstring& id) {
  if (id.size() != 2) return chamberIdError(id, L"a chamber ID is one row letter and one column digit");
  const wchar_t digit = id[1];
  if (digit < L'0' || digit > L'9') return chamberIdError(id, L"invalid stoul argument");
  // Unsigned 32-bit on purpose: the digit 0 gives column 4294967295, which the planning then
  // refuses because no axis reaches it.
  const std::uint32_t column = static_cast<std::uint32_t>(digit - L'0') - 1U;
  const auto letter = static_cast<std::int64_t>(id[0]);
  if (letter < 65) return chamberIdError(id, L"Unknown exception");
  return ChamberPosition{column, static_cast<std::uint64_t>(letter - 65)};
}

Tile chamberArea(const ChamberPosition& position, const RackLayout& layout) {
  return Tile{static_cast<double>(position.column) * layout.wellDistXMm + layout.offsetXMm,
              static_cast<double>(position.row) * layout.wellDistYMm + layout.offsetYMm, layout.wellSizeXMm,
              layout.wellSizeYMm};
}

tl::expected<std::uint64_t, std::wstring> tileCount(double length, double tileSize, double overlap) {
  if (!std::isfinite(length) || !std::isfinite(tileSize) || !std::isfinite(overlap)) {
    return tl::make_unexpected(std::wstring(L"Tile geometry is not a finite number"));
  }
  if (tileSize <= 0.0) {
    return tl::make_unexpected(L"Tile size must be above 0 mm, not " + std::to_wstring(tileSize));
  }
  if (overlap >= tileSize) {
    return tl::make_unexpected(L"Tile overlap " + std::to_wstring(overlap) + L" mm must be below the tile size " +
                               std::to_wstring(tileSize) + L" mm");
  }
  if (length < 0.0) {
    return tl::make_unexpected(L"Chamber size must not be negative, not " + std::to_wstring(length));
  }
  const double withoutOverlap = std::ceil(length / tileSize);
  const double count = std::round(std::ceil(((withoutOverlap - 1.0) * overlap + length) / tileSize));
  // An empty length gives ceil(-overlap / size), which is -0.0: no tile, not a refusal.
  if (!(count > -1.0) || count >= 18446744073709551616.0) {
    return tl::make_unexpected(L"Tile count " + std::to_wstring(count) + L" is out of range");
  }
  return count <= 0.0 ? 0U : static_cast<std::uint64_t>(count);
}

Tile tileAt(const TilingLayout& layout, const Tile& chamber, std::uint64_t row, std::uint64_t column) {
  const auto j = static_cast<double>(column);
  const auto i = static_cast<double>(row);
  // Evaluated in this order so that every tile of a column gets the very same x and every tile of
  // a row the very same y: the stitching recovers the grid from distinct values.
  return Tile{(j * layout.tileWidthMm + chamber.x) - j * layout.overlapHorizontalMm,
              (i * layout.tileHeightMm + chamber.y) - i * layout.overlapVerticalMm, layout.tileWidthMm,
              layout.tileHeightMm};
}

tl::expected<std::vector<Tile>, std::wstring> layOutChamberTiles(const TilingLayout& layout, const Tile& chamber) {
  const auto columns = tileCount(chamber.width, layout.tileWidthMm, layout.overlapHorizontalMm);
  if (!columns) return tl::make_unexpected(columns.error());
  const auto rows = tileCount(chamber.height, layout.tileHeightMm, layout.overlapVerticalMm);
  if (!rows) return tl::make_unexpected(rows.error());

  std::vector<Tile> tiles;
  for (std::uint64_t i = 0; i < *rows; ++i) {
    std::vector<Tile> row;
    for (std::uint64_t j = 0; j < *columns; ++j) row.push_back(tileAt(layout, chamber, i, j));
    if (i % 2 == 1) std::reverse(row.begin(), row.end());
    tiles.insert(tiles.end(), row.begin(), row.end());
  }
  return tiles;
}

PlatePoint tileCentre(const Tile& tile) { return PlatePoint{tile.x + 0.5 * tile.width, tile.y + 0.5 * tile.height}; }

tl::expected<ScanPosition, std::wstring> toScanPosition(PlatePoint centre, std::int32_t focus) {
  const double optics = std::round(-1000.0 * centre.y) + opticsOriginUm;
  const double tray = std::round(1000.0 * centre.x) - trayOriginUm;
  if (!fitsInt32(optics) || !fitsInt32(tray)) {
    return tl::make_unexpected(L"Tile centre (" + std::to_wstring(centre.x) + L", " + std::to_wstring(centre.y) +
                               L") mm is out of reach of the axes");
  }
  return ScanPosition{static_cast<std::int32_t>(optics), static_cast<std::int32_t>(tray), focus};
}

tl::expected<std::vector<Tile>, std::wstring> planChamberTiles(const TilingLayout& layout,
                                                               const std::wstring& chamberId) {
  const auto position = parseChamberId(chamberId);
  if (!position) return tl::make_unexpected(position.error());
  auto tiles = layOutChamberTiles(layout, chamberArea(*position, layout.rackLayout));
  if (!tiles) return tiles;
  // A scan with nothing to scan would end without a single picture; the caller must hear why.
  if (tiles->empty()) return tl::make_unexpected(L"Chamber " + chamberId + L" has no tile to scan");
  // Refused here, before the scan starts, rather than at the tile that the axes cannot reach.
  for (const Tile& tile : *tiles) {
    const auto scanPosition = toScanPosition(tileCentre(tile), 0);
    if (!scanPosition) return tl::make_unexpected(L"Chamber " + chamberId + L": " + scanPosition.error());
  }
  return tiles;
}

}  // namespace Ondara::LibKelvoController
