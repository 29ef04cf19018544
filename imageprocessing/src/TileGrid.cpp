/*
 * Maps tile numbers to grid cells in reverse: cell = tileCount - 1 - tile, counted row by row from
 * the top-left cell, so tile 0 is the bottom-right cell and the last tile the top-left one; in a 3
 * × 2 grid tile 0 is column 2, row 1.
 */
#include <imageprocessing/TileGrid.h>

namespace Ondara::ImageProcessing {

std::size_t TileGrid::tileCount() const { return columns * rows; }

TileCell TileGrid::cellOf(std::size_t tile) const {
  const std::size_t cell = tileCount() - 1 - tile;
  return TileCell{cell % columns, cell / columns};
}

std::size_t TileGrid::columnOf(std::size_t tile) const { return cellOf(tile).column; }

std::size_t TileGrid::rowOf(std::size_t tile) const { return cellOf(tile).row; }

// Inverse of cellOf: in a 3 × 2 grid tileAt(2, 1) is (2 - 1) * 3 - 2 - 1 = 0.
std::size_t TileGrid::tileAt(std::size_t column, std::size_t row) const { return (rows - row) * columns - column - 1; }

bool TileGrid::isInTopRow(std::size_t tile) const { return tile / columns == rows - 1; }

bool TileGrid::isInBottomRow(std::size_t tile) const { return tile / columns == 0; }

bool TileGrid::isInLeftColumn(std::size_t tile) const { return tile % columns == columns - 1; }

bool TileGrid::isInRightColumn(std::size_t tile) const { return tile % columns == 0; }

// Pairs each tile with the tile one number higher in the same row, which lies one cell to its
// left.
std::vector<TilePair> TileGrid::horizontalPairs() const {
  std::vector<TilePair> pairs;
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j + 1 < columns; ++j) {
      pairs.push_back(TilePair{i * columns + j + 1, i * columns + j});
    }
  }
  return pairs;
}

// Pairs each tile with the tile one row's worth of numbers higher, which lies one cell above it.
std::vector<TilePair> TileGrid::verticalPairs() const {
  std::vector<TilePair> pairs;
  for (std::size_t i = 0; i + 1 < rows; ++i) {
    for (std::size_t j = 0; j < columns; ++j) {
      pairs.push_back(TilePair{(i + 1) * columns + j, i * columns + j});
    }
  }
  return pairs;
}

}  // namespace Ondara::ImageProcessing
