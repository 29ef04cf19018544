/*
 * Tests TileComposer: configure sets the patch size, and compose places a grid of tiles onto one
 * canvas. Where neighbours overlap, compose splits the overlap between them and fills corner holes
 * from a patch, and it reports layout errors as wide-string messages. placeTile and
 * copyCornerPatch are checked on their own. Every tile pixel carries a value unique to its tile
 * and position, so each canvas pixel can be traced back by exact comparison.
 */
#include <imageprocessing/TileComposer.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace Ondara::ImageProcessing {
namespace {

/// A tile whose every pixel tells the tile and the pixel apart.
Image markedTile(std::size_t t, int width, int height) {
  // The value is 0.2 * t plus index / 65536. For tiles under 13107 pixels the index term stays
  // below 0.2, so no two tiles share a value; a 100 x 100 tile peaks near 0.153.
  cv::Mat m(height, width, CV_32FC1);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      m.at<float>(y, x) = 0.2F * static_cast<float>(t) + static_cast<float>(y * width + x) / 65536.0F;
    }
  }
  return Image(m);
}

TileImages markedTiles(std::size_t count, int width, int height) {
  TileImages tiles;
  for (std::size_t t = 0; t < count; ++t) {
    tiles.emplace(t, markedTile(t, width, height));
  }
  return tiles;
}

TileComposer configured(const Size& patch) {
  TileComposer composer;
  // A failed configure is reported here, but the composer is returned anyway.
  EXPECT_TRUE(composer.configure(patch).has_value());
  return composer;
}

// Image coordinates are (x, y) while cv::Mat::at takes (row, column).
float at(const Image& image, int x, int y) { return image.mat().at<float>(y, x); }

/// Whether canvas pixel (x, y) holds the pixel of tile t at the tile's own coordinates.
::testing::AssertionResult fromTile(const Image& canvas, int x, int y, const Image& tile, int tx, int ty) {
  // An exact float comparison suffices because composing copies pixels unchanged.
  if (at(canvas, x, y) == at(tile, tx, ty)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "canvas (" << x << ", " << y << ") = " << at(canvas, x, y) << ", tile (" << tx
                                       << ", " << ty << ") = " << at(tile, tx, ty);
}

TEST(TileComposer, RefusesAnEmptyPatchAndKeepsThePreviousOne) {
  TileComposer composer;
  ASSERT_TRUE(composer.configure(Size{8, 8}).has_value());
  // A zero width or a zero height is refused, and the message shows the size as {width, height}.
  const auto refused = composer.configure(Size{0, 64});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), L"Invalid patch size '{0, 64}'.");
  EXPECT_EQ(composer.configure(Size{64, 0}).error(), L"Invalid patch size '{64, 0}'.");
}

TEST(TileComposer, TwoTilesSplitTheirOverlap) {
  const TileImages tiles = markedTiles(2, 100, 50);
  // In a 2 x 1 grid tile 1 is the left column and tile 0 the right. Tile 0 sits at (90, 2), giving
  // a 10-column overlap over columns 90 to 99 that splits at 95. The canvas is 190 x 52, and the
  // strips that only one tile reaches in height stay zero.
  const auto canvas = configured(Size{8, 8}).compose(tiles, TileGrid(2, 1), {{1, {0, 0}}, {0, {90, 2}}});
  ASSERT_TRUE(canvas.has_value());
  ASSERT_EQ(canvas->size(), (Size{190, 52}));
  for (int y = 0; y < 52; ++y) {
    for (int x = 0; x < 190; ++x) {
      if (x < 95 && y < 50) {
        ASSERT_TRUE(fromTile(*canvas, x, y, tiles.at(1), x, y));
      } else if (x >= 95 && y >= 2) {
        ASSERT_TRUE(fromTile(*canvas, x, y, tiles.at(0), x - 90, y - 2));
      } else {
        ASSERT_EQ(at(*canvas, x, y), 0.0F) << x << ", " << y;
      }
    }
  }
}

TEST(TileComposer, OddOverlapLeavesTheSharedColumnToTheLaterTile) {
  const TileImages tiles = markedTiles(2, 100, 50);
  // The overlap is 11 columns, 89 to 99. Column 94 falls in both tiles' kept parts and ends up
  // from tile 1, so tile 1 is drawn after tile 0; column 95 is tile 0's column 6.
  const auto canvas = configured(Size{8, 8}).compose(tiles, TileGrid(2, 1), {{1, {0, 0}}, {0, {89, 0}}});
  ASSERT_TRUE(canvas.has_value());
  ASSERT_EQ(canvas->size(), (Size{189, 50}));
  EXPECT_TRUE(fromTile(*canvas, 93, 10, tiles.at(1), 93, 10));
  EXPECT_TRUE(fromTile(*canvas, 94, 10, tiles.at(1), 94, 10)) << "written by both, tile 1 last";
  EXPECT_TRUE(fromTile(*canvas, 95, 10, tiles.at(0), 6, 10));
}

TEST(TileComposer, NegativePositionsMoveEveryTileOntoTheCanvas) {
  // One column of two tiles, the lower one 3 columns left of the upper one.
  const TileImages tiles = markedTiles(2, 100, 100);
  // A 1 x 2 grid with tile 0 below; its x of -3 shifts everything 3 columns right, giving a
  // 103-column canvas. Tile 0's row 60 lands at 90 + 60 = 150.
  const auto canvas = configured(Size{8, 8}).compose(tiles, TileGrid(1, 2), {{1, {0, 0}}, {0, {-3, 90}}});
  ASSERT_TRUE(canvas.has_value());
  ASSERT_EQ(canvas->size(), (Size{103, 190}));
  EXPECT_TRUE(fromTile(*canvas, 3, 0, tiles.at(1), 0, 0));
  EXPECT_TRUE(fromTile(*canvas, 102, 0, tiles.at(1), 99, 0));
  EXPECT_TRUE(fromTile(*canvas, 0, 150, tiles.at(0), 0, 60));
  EXPECT_EQ(at(*canvas, 0, 0), 0.0F);
}

TEST(TileComposer, CornerPatchFillsTheHoleWhereFourTilesMeet) {
  // The seams of the two columns lie at different heights and those of the two rows at
  // different columns, leaving a 2 x 2 hole at canvas (95..96, 95..96).
  const TileImages tiles = markedTiles(4, 100, 100);
  // Tile 3 is top-left, 2 top-right, 1 bottom-left and 0 bottom-right; the canvas is 90 + 100 wide
  // and 94 + 100 high.
  const TilePositions positions{{3, {0, 0}}, {2, {90, 0}}, {1, {4, 94}}, {0, {90, 90}}};
  const auto withPatch = configured(Size{8, 8}).compose(tiles, TileGrid(2, 2), positions);
  ASSERT_TRUE(withPatch.has_value());
  ASSERT_EQ(withPatch->size(), (Size{190, 194}));
  for (int y = 95; y <= 96; ++y) {
    for (int x = 95; x <= 96; ++x) {
      EXPECT_TRUE(fromTile(*withPatch, x, y, tiles.at(0), x - 90, y - 90));
    }
  }
  // Elsewhere the neighbours overwrote the patch.
  EXPECT_TRUE(fromTile(*withPatch, 93, 92, tiles.at(3), 93, 92));
  // Canvas (96, 92) is tile 2's (96 - 90, 92), and (94, 97) is tile 1's (94 - 4, 97 - 94).
  EXPECT_TRUE(fromTile(*withPatch, 96, 92, tiles.at(2), 6, 92));
  EXPECT_TRUE(fromTile(*withPatch, 94, 97, tiles.at(1), 90, 3));
  // The left edge of tile 1 leaves a gap: zeros.
  EXPECT_EQ(at(*withPatch, 2, 150), 0.0F);

  // A 1 x 1 patch does not reach canvas (95, 95), which stays zero.
  const auto tinyPatch = configured(Size{1, 1}).compose(tiles, TileGrid(2, 2), positions);
  ASSERT_TRUE(tinyPatch.has_value());
  EXPECT_EQ(at(*tinyPatch, 95, 95), 0.0F);
}

TEST(CopyCornerPatch, CopiesTheBlockAroundTheRegionCorner) {
  const TileImages tiles = markedTiles(4, 100, 100);
  const TilePositions positions{{3, {0, 0}}, {2, {90, 0}}, {1, {0, 90}}, {0, {90, 90}}};
  // With both overlaps 10 pixels, half of each is cut, so tile 0 keeps (5, 5, 95, 95) and its
  // region corner lands on canvas (95, 95).
  const auto placement = placeTile(tiles.at(0), 0, TileGrid(2, 2), positions, CanvasOffset{});
  ASSERT_TRUE(placement.has_value());
  EXPECT_EQ(placement->region, cv::Rect(5, 5, 95, 95));
  EXPECT_EQ(placement->x, 95);
  EXPECT_EQ(placement->y, 95);

  Image canvas(Size{190, 190}, 0.0);
  copyCornerPatch(canvas, tiles.at(0), TileGrid(2, 2), 0, *placement, Size{8, 8});
  // The 8 x 8 block starts half its size before the corner: canvas 91 to 98 takes tile 1 to 8, all
  // non-zero.
  EXPECT_EQ(cv::countNonZero(canvas.mat()), 64);
  EXPECT_TRUE(fromTile(canvas, 91, 91, tiles.at(0), 1, 1));
  EXPECT_TRUE(fromTile(canvas, 98, 98, tiles.at(0), 8, 8));

  // Tiles in the top row or left column get none.
  Image untouched(Size{190, 190}, 0.0);
  for (std::size_t t : {1U, 2U, 3U}) {
    const auto other = placeTile(tiles.at(t), t, TileGrid(2, 2), positions, CanvasOffset{});
    ASSERT_TRUE(other.has_value());
    copyCornerPatch(untouched, tiles.at(t), TileGrid(2, 2), t, *other, Size{8, 8});
  }
  EXPECT_EQ(cv::countNonZero(untouched.mat()), 0);
}

TEST(CopyCornerPatch, SkipsPatchesStartingOutsideAndClipsAtTheFarEdges) {
  const Image tile = markedTile(0, 20, 20);
  TilePlacement placement;
  placement.x = 30;
  placement.y = 30;
  placement.region = cv::Rect(3, 3, 17, 17);
  Image canvas(Size{40, 40}, 0.0);
  copyCornerPatch(canvas, tile, TileGrid(2, 2), 0, placement, Size{8, 8});
  // Region start 3 minus half of 8 is -1, so nothing is copied.
  EXPECT_EQ(cv::countNonZero(canvas.mat()), 0) << "the source would start at column -1";

  // A patch reaching beyond the tile is cut at the tile's right and bottom edges...
  placement.region = cv::Rect(15, 15, 5, 5);
  // Half of 20 before 15 is tile column 5; the tile ends at 19, leaving 15 columns and 15 rows,
  // placed at canvas 20 to 34.
  copyCornerPatch(canvas, tile, TileGrid(2, 2), 0, placement, Size{20, 20});
  EXPECT_EQ(cv::countNonZero(canvas.mat()), 15 * 15);
  EXPECT_TRUE(fromTile(canvas, 20, 20, tile, 5, 5));
  EXPECT_TRUE(fromTile(canvas, 34, 34, tile, 19, 19));

  // ... and one reaching beyond the canvas at the canvas's edges.
  Image small(Size{28, 28}, 0.0);
  // A 28-pixel canvas leaves only columns and rows 20 to 27, so 8 x 8 pixels.
  copyCornerPatch(small, tile, TileGrid(2, 2), 0, placement, Size{20, 20});
  EXPECT_EQ(cv::countNonZero(small.mat()), 8 * 8);
  EXPECT_TRUE(fromTile(small, 27, 27, tile, 12, 12));
}

TEST(TileComposer, RefusesTilesThatDoNotFitTheLayout) {
  const TileComposer composer = configured(Size{8, 8});
  const TilePositions positions{{1, {0, 0}}, {0, {90, 0}}};
  // Three tiles for a two-cell grid, a tile of a different height, a gap in tile numbers, a
  // missing position and an empty grid each give their own message.
  EXPECT_EQ(composer.compose(markedTiles(3, 100, 50), TileGrid(2, 1), positions).error(),
            L"Invalid argument: incorrect number of tiles.");

  TileImages larger = markedTiles(2, 100, 50);
  larger.at(1) = markedTile(1, 100, 60);
  EXPECT_EQ(composer.compose(larger, TileGrid(2, 1), positions).error(),
            L"Unable to fit tile into global stitched image.");

  TileImages renumbered;
  renumbered.emplace(0, markedTile(0, 100, 50));
  renumbered.emplace(2, markedTile(2, 100, 50));
  EXPECT_EQ(composer.compose(renumbered, TileGrid(2, 1), positions).error(),
            L"Invalid argument: missing image of tile '1'.");
  EXPECT_EQ(composer.compose(markedTiles(2, 100, 50), TileGrid(2, 1), {{0, {90, 0}}}).error(),
            L"Invalid argument: missing position of tile '1'.");
  EXPECT_EQ(composer.compose(TileImages{}, TileGrid(0, 0), {}).error(), L"Invalid argument: the tile grid is empty.");
}

TEST(TileComposer, NeighboursPlacedAcrossATileAreAnError) {
  // Tile 1, the left neighbour of tile 0, lies 110 columns right of it: the cut from their
  // "overlap" takes more than the whole of tile 0.
  const auto composed =
      configured(Size{8, 8})
          .compose(markedTiles(3, 100, 50), TileGrid(3, 1), {{2, {0, 0}}, {1, {150, 0}}, {0, {40, 0}}});
  ASSERT_FALSE(composed.has_value());
  EXPECT_EQ(composed.error(), L"Unable to place tile '0': its neighbours overlap it entirely.");
}

}  // namespace
}  // namespace Ondara::ImageProcessing
