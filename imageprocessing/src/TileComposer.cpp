/*
 * Builds one stitched canvas from grid tiles at given positions. compose checks that every tile
 * has an image and a position, then sizes the canvas to the bounding box of the tiles and the
 * origin. planCopies turns each tile into pixel copies: the region left after cutting half of
 * every overlap with a grid neighbour, preceded by a corner patch when one fits. The canvas is
 * filled in horizontal bands, one task-pool part each. Every band is cleared and given its rows of
 * every copy in list order, so later copies win where copies overlap. Failures, including OpenCV
 * and allocation errors, come back as messages.
 */
#include <imageprocessing/TileComposer.h>

#include <libutils/Text.h>

#include <gsl/gsl>
#include <opencv2/core.hpp>

#include <algorithm>
#include <limits>
#include <new>
#include <optional>

namespace Ondara::ImageProcessing {

namespace {

const std::wstring doesNotFit = L"Unable to fit tile into global stitched image.";

constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();

/// The sides of a region inside its tile, in 64-bit arithmetic while cuts are applied.
struct Cut {
  std::int64_t left = 0;
  std::int64_t top = 0;
  std::int64_t right = 0;
  std::int64_t bottom = 0;
};

std::wstring missing(const wchar_t* what, std::size_t t) {
  return L"Invalid argument: missing " + std::wstring(what) + L" of tile '" + std::to_wstring(t) + L"'.";
}

/// Every tile, and the position of every tile, of the grid.
[[nodiscard]] tl::expected<void, std::wstring> checkInputs(const TileImages& tiles, const TileGrid& grid,
                                                           const TilePositions& positions) {
  for (std::size_t t = 0; t < grid.tileCount(); ++t) {
    if (tiles.count(t) == 0) {
      return tl::make_unexpected(missing(L"image", t));
    }
    if (positions.count(t) == 0) {
      return tl::make_unexpected(missing(L"position", t));
    }
  }
  return {};
}

struct Canvas {
  CanvasOffset offset;
  std::int64_t width = 0;
  std::int64_t height = 0;
};

/// The bounding box of every tile (of the size of tile 0) and of the origin.
[[nodiscard]] tl::expected<Canvas, std::wstring> canvasFor(const TilePositions& positions, std::int64_t width,
                                                           std::int64_t height) {
  // The minima and maxima start at 0, so the origin always lies inside the box and the offset is
  // never negative. Example: tiles 100 wide at x = -10 and x = 90 give minX -10, maxX 190, width
  // 200 and offset x 10. Every tile is sized as tile 0 here, and planCopies rejects tiles that
  // then overrun.
  std::int64_t minX = 0;
  std::int64_t minY = 0;
  std::int64_t maxX = 0;
  std::int64_t maxY = 0;
  for (const auto& [t, p] : positions) {
    minX = std::min<std::int64_t>(minX, p.x);
    minY = std::min<std::int64_t>(minY, p.y);
    maxX = std::max<std::int64_t>(maxX, p.x + width);
    maxY = std::max<std::int64_t>(maxY, p.y + height);
  }
  // Only sides up to the int32 maximum fit the int sizes of cv::Mat; anything larger is reported
  // as not fitting.
  if (maxX - minX > int32Max || maxY - minY > int32Max) {
    return tl::make_unexpected(doesNotFit);
  }
  return Canvas{CanvasOffset{static_cast<std::size_t>(-minX), static_cast<std::size_t>(-minY)}, maxX - minX,
                maxY - minY};
}

/// Rows of the canvas one part of a job fills: about this many bytes, so that clearing them and
/// copying the tiles over them stays in the cache of one core.
constexpr std::size_t bandBytes = 256 * 1024;

/// Clears rows [top, bottom) of the canvas and carries out, in order, the part of every copy
/// that falls into them: later copies overwrite earlier ones as they would on the whole canvas.
void fillBand(cv::Mat& canvas, const std::vector<PixelCopy>& copies, int top, int bottom) {
  // Parts of a job own disjoint row ranges, so threads never write the same pixels; the clear and
  // the copies touch only these rows.
  canvas.rowRange(top, bottom).setTo(cv::Scalar(0.0));
  for (const PixelCopy& copy : copies) {
    // Each copy is clipped to the band, and its source rows move down by as much as its first
    // target row was raised. Example: a copy targeting rows 40-139 in band [64, 128) takes 64
    // source rows starting 24 rows below the top of its source rectangle.
    const int first = std::max(top, copy.target.y);
    const int last = std::min(bottom, copy.target.y + copy.sourceRect.height);
    if (first >= last || copy.sourceRect.width == 0) {
      continue;
    }
    const cv::Rect source(copy.sourceRect.x, copy.sourceRect.y + (first - copy.target.y), copy.sourceRect.width,
                          last - first);
    (*copy.source)(source).copyTo(canvas(cv::Rect(copy.target.x, first, copy.sourceRect.width, last - first)));
  }
}

}  // namespace

tl::expected<void, std::wstring> TileComposer::configure(const Size& patchSize) {
  // A zero side is rejected; the stored size is what cornerPatchCopy centres on each tile's cut
  // corner.
  if (patchSize.width == 0 || patchSize.height == 0) {
    return tl::make_unexpected(L"Invalid patch size '{" + std::to_wstring(patchSize.width) + L", " +
                               std::to_wstring(patchSize.height) + L"}'.");
  }
  this->patchSize = patchSize;
  return {};
}

tl::expected<TilePlacement, std::wstring> placeTile(const Image& tile, std::size_t t, const TileGrid& grid,
                                                    const TilePositions& positions, const CanvasOffset& offset) {
  // The position plus the canvas offset is the tile's corner on the canvas; each overlapping grid
  // neighbour cuts half the overlap from that side, and left and top cuts also move the landing
  // point. neighbour relies on positions.at, which checkInputs has made sure holds every tile.
  const cv::Point p = positions.at(t);
  const auto w = static_cast<std::int64_t>(tile.width());
  const auto h = static_cast<std::int64_t>(tile.height());
  const TileCell cell = grid.cellOf(t);
  const auto neighbour = [&](std::size_t column, std::size_t row) { return positions.at(grid.tileAt(column, row)); };

  TilePlacement placement;
  placement.x = static_cast<std::int64_t>(offset.x) + p.x;
  placement.y = static_cast<std::int64_t>(offset.y) + p.y;
  Cut cut;
  // Each of two neighbours cuts ov div 2 from the same overlap ov; a gap (ov < 0) cuts nothing.
  if (!grid.isInLeftColumn(t)) {
    // The overlap with the left neighbour is its right edge minus this tile's left edge. Example:
    // w = 100, neighbour at x 0, tile at x 90: ov = 10, so 5 is cut here, and the neighbour of
    // equal width cuts 5 from its right by the same formula. With an odd overlap such as 11 both
    // cut 5, and the column both keep is written twice, the later copy winning.
    const std::int64_t ov = w + neighbour(cell.column - 1, cell.row).x - p.x;
    if (ov >= 0) {
      cut.left = ov / 2;
      placement.x += cut.left;
    }
  }
  if (!grid.isInTopRow(t)) {
    const std::int64_t ov = h + neighbour(cell.column, cell.row - 1).y - p.y;
    if (ov >= 0) {
      cut.top = ov / 2;
      placement.y += cut.top;
    }
  }
  if (!grid.isInRightColumn(t)) {
    const std::int64_t ov = w + p.x - neighbour(cell.column + 1, cell.row).x;
    if (ov >= 0) {
      cut.right = ov / 2;
    }
  }
  if (!grid.isInBottomRow(t)) {
    const std::int64_t ov = h + p.y - neighbour(cell.column, cell.row + 1).y;
    if (ov >= 0) {
      cut.bottom = ov / 2;
    }
  }
  // If the cuts exceed the tile, its neighbours cover it completely and it cannot be placed; a
  // width or height of exactly 0 is allowed and yields a copy fillBand skips.
  const std::int64_t regionWidth = w - cut.left - cut.right;
  const std::int64_t regionHeight = h - cut.top - cut.bottom;
  if (regionWidth < 0 || regionHeight < 0) {
    return tl::make_unexpected(L"Unable to place tile '" + std::to_wstring(t) +
                               L"': its neighbours overlap it entirely.");
  }
  placement.region = cv::Rect(static_cast<int>(cut.left), static_cast<int>(cut.top), static_cast<int>(regionWidth),
                              static_cast<int>(regionHeight));
  return placement;
}

// A patch of patchSize centred on the top-left corner of the tile's kept region, taken from the
// tile's own pixels around that corner. There is none for tiles in the top row or left column, or
// when the patch would start before the tile's or the canvas's origin, for instance when the left
// or top cut is under half the patch. Past the right and bottom it is clipped to the tile and the
// canvas. Example: a 32 × 32 patch, region at (20, 30) landing at (520, 330), copies source (4,
// 14) to (504, 314).
static std::optional<PixelCopy> cornerPatchCopy(const Size& canvasSize, const Image& tile, const TileGrid& grid,
                                                std::size_t t, const TilePlacement& placement, const Size& patchSize) {
  if (grid.isInTopRow(t) || grid.isInLeftColumn(t)) {
    return std::nullopt;
  }
  const auto pw = static_cast<std::int64_t>(patchSize.width);
  const auto ph = static_cast<std::int64_t>(patchSize.height);
  const std::int64_t sourceX = placement.region.x - pw / 2;
  const std::int64_t sourceY = placement.region.y - ph / 2;
  const std::int64_t targetX = placement.x - pw / 2;
  const std::int64_t targetY = placement.y - ph / 2;
  if (sourceX < 0 || sourceY < 0 || targetX < 0 || targetY < 0) {
    return std::nullopt;
  }
  const auto tileWidth = static_cast<std::int64_t>(tile.width());
  const auto tileHeight = static_cast<std::int64_t>(tile.height());
  const auto canvasWidth = static_cast<std::int64_t>(canvasSize.width);
  const auto canvasHeight = static_cast<std::int64_t>(canvasSize.height);
  const std::int64_t width = std::min({pw, tileWidth - sourceX, canvasWidth - targetX});
  const std::int64_t height = std::min({ph, tileHeight - sourceY, canvasHeight - targetY});
  if (width <= 0 || height <= 0) {
    return std::nullopt;
  }
  const cv::Size size(static_cast<int>(width), static_cast<int>(height));
  return PixelCopy{&tile.mat(), cv::Rect(cv::Point(static_cast<int>(sourceX), static_cast<int>(sourceY)), size),
                   cv::Point(static_cast<int>(targetX), static_cast<int>(targetY))};
}

// Applies one tile's corner patch straight onto a canvas, outside the band planning; nothing
// happens when cornerPatchCopy finds no patch.
void copyCornerPatch(Image& canvas, const Image& tile, const TileGrid& grid, std::size_t t,
                     const TilePlacement& placement, const Size& patchSize) {
  if (const auto copy = cornerPatchCopy(canvas.size(), tile, grid, t, placement, patchSize)) {
    (*copy->source)(copy->sourceRect).copyTo(canvas.mat()(cv::Rect(copy->target, copy->sourceRect.size())));
  }
}

tl::expected<Image, std::wstring> TileComposer::compose(const TileImages& tiles, const TileGrid& grid,
                                                        const TilePositions& positions) const {
  // A pool with zero workers runs every band on the calling thread, inside run.
  TaskPool callerOnly(0);
  return compose(tiles, grid, positions, callerOnly);
}

tl::expected<std::vector<PixelCopy>, std::wstring> TileComposer::planCopies(const TileImages& tiles,
                                                                            const TileGrid& grid,
                                                                            const TilePositions& positions,
                                                                            const Size& canvasSize,
                                                                            const CanvasOffset& offset) const {
  // Copies follow the iteration order of tiles, each tile's corner patch before its region, so
  // within a tile the region overwrites the patch where they meet, and across tiles whichever
  // comes later wins.
  std::vector<PixelCopy> copies;
  for (const auto& [t, tile] : tiles) {
    const auto placement = placeTile(tile, t, grid, positions, offset);
    if (!placement) {
      return tl::make_unexpected(placement.error());
    }
    // The canvas was sized from tile 0 alone, so a larger tile can overrun it; that is reported
    // rather than clipped.
    if (placement->x + placement->region.width > static_cast<std::int64_t>(canvasSize.width) ||
        placement->y + placement->region.height > static_cast<std::int64_t>(canvasSize.height)) {
      return tl::make_unexpected(doesNotFit);
    }
    if (const auto patch = cornerPatchCopy(canvasSize, tile, grid, t, *placement, patchSize)) {
      copies.push_back(*patch);
    }
    // The copies point at the tiles' matrices, so the tiles must stay alive and unchanged until
    // the copies are carried out.
    copies.push_back(PixelCopy{&tile.mat(), placement->region,
                               cv::Point(static_cast<int>(placement->x), static_cast<int>(placement->y))});
  }
  return copies;
}

tl::expected<Image, std::wstring> TileComposer::compose(const TileImages& tiles, const TileGrid& grid,
                                                        const TilePositions& positions, TaskPool& pool) const {
  // A count matching the grid plus an entry for every index make sure that tile 0 and every
  // neighbour placeTile looks up exist.
  if (tiles.size() != grid.tileCount()) {
    return tl::make_unexpected(std::wstring(L"Invalid argument: incorrect number of tiles."));
  }
  if (grid.tileCount() == 0) {
    return tl::make_unexpected(std::wstring(L"Invalid argument: the tile grid is empty."));
  }
  if (auto complete = checkInputs(tiles, grid, positions); !complete) {
    return tl::make_unexpected(complete.error());
  }
  const Image& first = tiles.at(0);
  const auto canvasBox =
      canvasFor(positions, static_cast<std::int64_t>(first.width()), static_cast<std::int64_t>(first.height()));
  if (!canvasBox) {
    return tl::make_unexpected(canvasBox.error());
  }
  try {
    const Size canvasSize{static_cast<std::size_t>(canvasBox->width), static_cast<std::size_t>(canvasBox->height)};
    const auto copies = planCopies(tiles, grid, positions, canvasSize, canvasBox->offset);
    if (!copies) {
      return tl::make_unexpected(copies.error());
    }
    // Left uninitialised: every band is cleared by the thread that fills it, so each pixel is
    // first touched, cleared and overwritten while it is in that thread's cache.
    cv::Mat canvas(static_cast<int>(canvasBox->height), static_cast<int>(canvasBox->width), CV_32FC1);
    // A zero width or height leaves nothing to fill, and returning here also keeps the band size
    // below from dividing by zero columns.
    if (canvas.empty()) {
      return Image(canvas);
    }
    // Each band holds about 256 KiB of rows, at least one. Example: 4096 columns of 4-byte floats
    // make 16 KiB rows, so 16 rows per band; a 3000-row canvas then has 188 bands, the last
    // holding 8 rows.
    const int bandRows = std::max(1, static_cast<int>(bandBytes / (canvas.cols * sizeof(float))));
    const int bands = (canvas.rows + bandRows - 1) / bandRows;
    // run returns only when every band is done and rethrows the first exception a part raised, so
    // OpenCV or allocation failures inside bands reach the handlers below.
    pool.run(static_cast<std::size_t>(bands), [&](std::size_t band) {
      const int top = static_cast<int>(band) * bandRows;
      fillBand(canvas, *copies, top, std::min(canvas.rows, top + bandRows));
    });
    return Image(canvas);
  } catch (const cv::Exception& e) {
    return tl::make_unexpected(L"Unable to build stitched image: " + LibUtils::toWString(e.what()));
  } catch (const std::bad_alloc&) {
    return tl::make_unexpected(std::wstring(L"Unable to build stitched image: out of memory."));
  }
}

}  // namespace Ondara::ImageProcessing
