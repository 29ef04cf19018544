#pragma once

#include <cstddef>
#include <vector>

namespace Ondara::ImageProcessing {

/// Two neighbouring tiles by tile index. In a horizontal pair the search tile lies in the cell
/// just left of the reference tile's cell; in a vertical pair in the cell just above.
struct TilePair {
  std::size_t searchIndex = 0;
  std::size_t referenceIndex = 0;
};

inline bool operator==(const TilePair& a, const TilePair& b) {
  return a.searchIndex == b.searchIndex && a.referenceIndex == b.referenceIndex;
}

/// A grid cell: column (0 at the left) and row (0 at the top).
struct TileCell {
  std::size_t column = 0;
  std::size_t row = 0;
};

inline bool operator==(const TileCell& a, const TileCell& b) { return a.column == b.column && a.row == b.row; }

/// The tile layout of a chamber. The n = columns x rows cells are numbered row by row from the
/// top-left cell (0) to the bottom-right cell (n - 1), and tile t lies in cell n - 1 - t: tile 0
/// is the bottom-right tile, tile n - 1 the top-left one. Every operation takes tile indices.
struct TileGrid {
  std::size_t columns = 0;
  std::size_t rows = 0;

  TileGrid() = default;
  TileGrid(std::size_t columns, std::size_t rows) : columns(columns), rows(rows) {}

  std::size_t tileCount() const;
  TileCell cellOf(std::size_t tile) const;
  std::size_t columnOf(std::size_t tile) const;
  std::size_t rowOf(std::size_t tile) const;
  /// The tile in the cell at column, row.
  std::size_t tileAt(std::size_t column, std::size_t row) const;

  bool isInTopRow(std::size_t tile) const;
  bool isInBottomRow(std::size_t tile) const;
  bool isInLeftColumn(std::size_t tile) const;
  bool isInRightColumn(std::size_t tile) const;

  /// Row by row, each tile with its right neighbour as the reference tile.
  std::vector<TilePair> horizontalPairs() const;
  /// Row by row, each tile with its lower neighbour as the reference tile.
  std::vector<TilePair> verticalPairs() const;
};

}  // namespace Ondara::ImageProcessing
