/*
 * Tests TileGrid's numbering, edge tests and neighbour pairs. Tiles are numbered from the
 * bottom-right cell, leftwards along a row and then up a row. Cells and tileAt take the column
 * first, then the row.
 */
#include <imageprocessing/TileGrid.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Ondara::ImageProcessing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// In a 3 x 2 grid, tile t has column 2 - t % 3 and row 1 - t / 3; for example, tile 4 is column 1,
// row 0.
TEST(TileGrid, NumbersTilesFromTheBottomRight) {
  const TileGrid grid(3, 2);
  EXPECT_EQ(grid.tileCount(), 6U);
  EXPECT_EQ(grid.cellOf(0), (TileCell{2, 1}));
  EXPECT_EQ(grid.cellOf(5), (TileCell{0, 0}));
  EXPECT_EQ(grid.columnOf(4), 1U);
  EXPECT_EQ(grid.rowOf(4), 0U);
  EXPECT_EQ(grid.tileAt(0, 0), 5U);
  EXPECT_EQ(grid.tileAt(2, 1), 0U);
  // Mapping each tile to its cell and back must return the same number.
  for (std::size_t t = 0; t < grid.tileCount(); ++t) {
    EXPECT_EQ(grid.tileAt(grid.columnOf(t), grid.rowOf(t)), t);
  }
}

TEST(TileGrid, EdgesOfTheGrid) {
  const TileGrid grid(3, 2);
  const std::vector<std::size_t> all{0, 1, 2, 3, 4, 5};
  std::vector<std::size_t> top, bottom, left, right;
  for (std::size_t t : all) {
    if (grid.isInTopRow(t)) top.push_back(t);
    if (grid.isInBottomRow(t)) bottom.push_back(t);
    if (grid.isInLeftColumn(t)) left.push_back(t);
    if (grid.isInRightColumn(t)) right.push_back(t);
  }
  EXPECT_THAT(top, ElementsAre(3, 4, 5));
  EXPECT_THAT(bottom, ElementsAre(0, 1, 2));
  EXPECT_THAT(left, ElementsAre(2, 5));
  EXPECT_THAT(right, ElementsAre(0, 3));
}

TEST(TileGrid, PairsRowByRow) {
  const TileGrid grid(3, 2);
  // Each pair names the left or upper tile first, and the pairs run from the bottom row upward. A
  // single column has no horizontal pairs, a single row has no vertical pairs, and an empty grid
  // has neither.
  EXPECT_THAT(grid.horizontalPairs(), ElementsAre(TilePair{1, 0}, TilePair{2, 1}, TilePair{4, 3}, TilePair{5, 4}));
  EXPECT_THAT(grid.verticalPairs(), ElementsAre(TilePair{3, 0}, TilePair{4, 1}, TilePair{5, 2}));
  EXPECT_THAT(TileGrid(1, 3).horizontalPairs(), IsEmpty());
  EXPECT_THAT(TileGrid(1, 3).verticalPairs(), ElementsAre(TilePair{1, 0}, TilePair{2, 1}));
  EXPECT_THAT(TileGrid(4, 1).verticalPairs(), IsEmpty());
  EXPECT_THAT(TileGrid(0, 0).horizontalPairs(), IsEmpty());
  EXPECT_THAT(TileGrid(0, 0).verticalPairs(), IsEmpty());
}

}  // namespace
}  // namespace Ondara::ImageProcessing
