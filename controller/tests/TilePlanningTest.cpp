/*
 * Checks how one chamber of a plate becomes scan positions. parseChamberId reads an ID such as B3
 * into a column and a row, and chamberArea places that chamber's rectangle from the rack offsets
 * and spacing. layOutChamberTiles covers the rectangle with overlapping tiles in serpentine order,
 * and toScanPosition turns a tile centre in millimetres into integer optics, tray and focus steps.
 * planChamberTiles chains the first three and hands any failure back as a text rather than
 * throwing.
 */
#include "controller/TilePlanning.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace Ondara::LibKelvoController {
namespace {

// The plate of the worked example: chambers 9 mm apart from (10, 20) mm, 4 x 3 mm each, pictures
// of 1.5 x 1.2 mm overlapping by 0.3 mm along a row and 0.2 mm between rows.
TilingLayout exampleLayout() {
  TilingLayout layout;
  layout.rackLayout.offsetXMm = 10;
  layout.rackLayout.offsetYMm = 20;
  layout.rackLayout.wellDistXMm = 9;
  layout.rackLayout.wellDistYMm = 9;
  layout.rackLayout.wellSizeXMm = 4;
  layout.rackLayout.wellSizeYMm = 3;
  layout.tileWidthMm = 1.5;
  layout.tileHeightMm = 1.2;
  layout.overlapHorizontalMm = 0.3;
  layout.overlapVerticalMm = 0.2;
  return layout;
}

// B3 is column 2, row 1, so its area starts at (10 + 2*9, 20 + 1*9) = (28, 29). Tiles step by size
// minus overlap: 1.5 - 0.3 = 1.2 along x and 1.2 - 0.2 = 1.0 along y, giving four columns and
// three rows. The first centre, (28.75, 29.6), gives tray 28750 - 6000 = 22750 and optics 78500 -
// 29600 = 48900.
TEST(TilePlanningTest, ChamberB3IsScannedInTwelveSerpentineTiles) {
  struct Expected {
    double x;
    double y;
    std::int32_t optics;
    std::int32_t tray;
  };
  const Expected expected[] = {
      {28.0, 29.0, 48900, 22750}, {29.2, 29.0, 48900, 23950}, {30.4, 29.0, 48900, 25150}, {31.6, 29.0, 48900, 26350},
      {31.6, 30.0, 47900, 26350}, {30.4, 30.0, 47900, 25150}, {29.2, 30.0, 47900, 23950}, {28.0, 30.0, 47900, 22750},
      {28.0, 31.0, 46900, 22750}, {29.2, 31.0, 46900, 23950}, {30.4, 31.0, 46900, 25150}, {31.6, 31.0, 46900, 26350},
  };
  const auto tiles = planChamberTiles(exampleLayout(), L"B3");
  ASSERT_TRUE(tiles) << tiles.error();
  ASSERT_EQ(tiles->size(), std::size(expected));
  for (std::size_t index = 0; index < tiles->size(); ++index) {
    const Tile& tile = (*tiles)[index];
    SCOPED_TRACE(index);
    EXPECT_NEAR(tile.x, expected[index].x, 1e-9);
    EXPECT_NEAR(tile.y, expected[index].y, 1e-9);
    EXPECT_EQ(tile.width, 1.5);
    EXPECT_EQ(tile.height, 1.2);
    const auto position = toScanPosition(tileCentre(tile), -350);
    ASSERT_TRUE(position) << position.error();
    EXPECT_EQ(position->optics, expected[index].optics);
    EXPECT_EQ(position->tray, expected[index].tray);
    EXPECT_EQ(position->focus, -350);
  }
}

TEST(TilePlanningTest, TilesOfAColumnShareOneXAndOfARowOneY) {
  // The stitching recovers the grid by counting distinct values, so they must compare exactly.
  const auto tiles = planChamberTiles(exampleLayout(), L"B3");
  ASSERT_TRUE(tiles);
  std::set<double> xs;
  std::set<double> ys;
  // The reversed middle row must reproduce the forward rows' x values bit for bit; a value off by
  // the last digit would add a fifth entry to xs.
  for (const Tile& tile : *tiles) {
    xs.insert(tile.x);
    ys.insert(tile.y);
  }
  EXPECT_EQ(xs.size(), 4U);
  EXPECT_EQ(ys.size(), 3U);
}

TEST(TilePlanningTest, ParsesChamberIds) {
  struct Case {
    std::wstring id;
    std::uint64_t column;
    std::uint64_t row;
  };
  // The letter gives the row counted from 'A' and the digit gives the column counted from 1, so H9
  // is row 7, column 8. Lower case is not folded, so 'a' is row 32, and the digit 0 wraps to
  // column 4294967295 instead of being refused.
  const Case cases[] = {
      {L"A1", 0, 0}, {L"B3", 2, 1}, {L"H9", 8, 7}, {L"a1", 0, 32}, {L"A0", 4294967295U, 0},
  };
  for (const Case& c : cases) {
    const auto position = parseChamberId(c.id);
    ASSERT_TRUE(position) << position.error();
    EXPECT_EQ(*position, (ChamberPosition{c.column, c.row})) << c.id;
  }
}

TEST(TilePlanningTest, RefusesBadChamberIdsWithATextInsteadOfEndingTheProcess) {
  const std::wstring prefix = L"Can not convert chamber position from ID : ";
  struct Case {
    std::wstring id;
    std::wstring error;
  };
  // B? fails when the digit is converted to a number. The characters '1' and '@' are not taken as
  // row letters and are refused with no specific reason. planChamberTiles must hand on exactly the
  // same text.
  const Case cases[] = {
      {L"B?", prefix + L"B?: invalid stoul argument"},
      {L"11", prefix + L"11: Unknown exception"},
      {L"@1", prefix + L"@1: Unknown exception"},
      // The column is read before the row, so its reason wins.
      {L"1?", prefix + L"1?: invalid stoul argument"},
  };
  for (const Case& c : cases) {
    const auto position = parseChamberId(c.id);
    ASSERT_FALSE(position) << c.id;
    EXPECT_EQ(position.error(), c.error);
    const auto tiles = planChamberTiles(exampleLayout(), c.id);
    ASSERT_FALSE(tiles);
    EXPECT_EQ(tiles.error(), c.error);
  }
  // Only the prefix naming the ID is checked here; the reason after it is left open.
  for (const std::wstring id : {L"", L"B", L"B10", L"B3 "}) {
    const auto position = parseChamberId(id);
    ASSERT_FALSE(position) << id;
    EXPECT_EQ(position.error().rfind(prefix + id + L": ", 0), 0U) << position.error();
  }
}

TEST(TilePlanningTest, ChamberA1LiesAtTheLayoutOffsets) {
  const TilingLayout layout = exampleLayout();
  const auto position = parseChamberId(L"A1");
  ASSERT_TRUE(position);
  // Column 0 and row 0 add no spacing, so the area is just the offsets together with the well
  // size.
  EXPECT_EQ(chamberArea(*position, layout.rackLayout), (Tile{10, 20, 4, 3}));
  const auto tiles = planChamberTiles(layout, L"A1");
  ASSERT_TRUE(tiles);
  EXPECT_EQ(tiles->front().x, 10);
  EXPECT_EQ(tiles->front().y, 20);
}

TEST(TilePlanningTest, CountsTiles) {
  struct Case {
    double length;
    double size;
    double overlap;
    std::uint64_t count;
  };
  // (0, 1, 0.1) computes ceil(-0.1), which is -0.0: that is no tile, not a refusal.
  const Case cases[] = {{4, 1.5, 0.3, 4}, {3, 1.2, 0.2, 3}, {2, 1, 0.1, 3}, {1, 1, 0.1, 1},
                        {0, 1, 0.1, 0},   {1, 1, 0, 1},     {4, 1.5, 0, 3}};
  for (const Case& c : cases) {
    const auto count = tileCount(c.length, c.size, c.overlap);
    ASSERT_TRUE(count) << c.length << " " << c.size << " " << c.overlap;
    EXPECT_EQ(*count, c.count) << c.length << " " << c.size << " " << c.overlap;
  }
}

TEST(TilePlanningTest, RefusesGeometriesWithoutATileCount) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    double length;
    double size;
    double overlap;
  };
  // Each case must yield a non-empty text instead of a count.
  const Case cases[] = {
      {4, 0, 0},       // no tile size
      {4, -1.5, 0.3},  // negative tile size
      {4, 1.5, 1.5},   // overlap as large as the tile
      {4, 1.5, 2},     // overlap larger than the tile
      {-4, 1.5, 0.3},  // negative well size
      {nan, 1.5, 0.3},    {4, nan, 0.3}, {4, 1.5, nan}, {infinity, 1.5, 0.3},
      {1e300, 1e-300, 0},  // more tiles than any count holds
      {3, 1, -5},          // overlap so negative that the count turns negative
  };
  for (const Case& c : cases) {
    const auto count = tileCount(c.length, c.size, c.overlap);
    ASSERT_FALSE(count) << c.length << " " << c.size << " " << c.overlap;
    EXPECT_FALSE(count.error().empty());
  }
}

TEST(TilePlanningTest, BadTileGeometryIsAPlanningError) {
  TilingLayout layout = exampleLayout();
  layout.tileWidthMm = 0;
  EXPECT_FALSE(planChamberTiles(layout, L"B3"));
  layout = exampleLayout();
  layout.rackLayout.wellSizeYMm = -3;
  EXPECT_FALSE(planChamberTiles(layout, L"B3"));
}

TEST(TilePlanningTest, LaysOutRowsAsASerpentine) {
  TilingLayout layout = exampleLayout();
  layout.overlapHorizontalMm = 0;
  layout.overlapVerticalMm = 0;
  layout.tileWidthMm = 1;
  layout.tileHeightMm = 1;
  // With 1 mm tiles and no overlap, the 3 x 2 mm area takes three columns and two rows. The first
  // row runs from x 5 to 7, and the second comes back from 7 to 5 at y 8.
  const auto tiles = layOutChamberTiles(layout, Tile{5, 7, 3, 2});
  ASSERT_TRUE(tiles);
  const std::vector<Tile> expected{{5, 7, 1, 1}, {6, 7, 1, 1}, {7, 7, 1, 1}, {7, 8, 1, 1}, {6, 8, 1, 1}, {5, 8, 1, 1}};
  EXPECT_EQ(*tiles, expected);

  const auto single = layOutChamberTiles(layout, Tile{5, 7, 1, 1});
  ASSERT_TRUE(single);
  EXPECT_EQ(*single, (std::vector<Tile>{{5, 7, 1, 1}}));
}

TEST(TilePlanningTest, ChamberWithoutTilesIsAnErrorNotAnEmptyScan) {
  TilingLayout layout = exampleLayout();
  layout.rackLayout.wellSizeXMm = 0;
  // Lay-out alone accepts a zero-width well and returns an empty list; only planChamberTiles turns
  // that into a refusal.
  const auto laidOut = layOutChamberTiles(layout, chamberArea(ChamberPosition{2, 1}, layout.rackLayout));
  ASSERT_TRUE(laidOut);
  EXPECT_TRUE(laidOut->empty());
  const auto tiles = planChamberTiles(layout, L"B3");
  ASSERT_FALSE(tiles);
  EXPECT_EQ(tiles.error(), L"Chamber B3 has no tile to scan");
}

TEST(TilePlanningTest, ChamberBeyondTheAxesIsRefusedBeforeTheScan) {
  // The digit 0 gives column 4294967295, some 38 km along the tray axis.
  const auto tiles = planChamberTiles(exampleLayout(), L"A0");
  ASSERT_FALSE(tiles);
  EXPECT_EQ(tiles.error().rfind(L"Chamber A0: ", 0), 0U) << tiles.error();

  const double nan = std::numeric_limits<double>::quiet_NaN();
  // At 1000 steps per mm, 3e6 mm is 3e9 steps, beyond the 2147483647 an int32 holds. The same
  // happens with -3e6 on y, because optics runs against y, and with NaN.
  EXPECT_FALSE(toScanPosition(PlatePoint{3e6, 0}, 0));
  EXPECT_FALSE(toScanPosition(PlatePoint{0, -3e6}, 0));
  EXPECT_FALSE(toScanPosition(PlatePoint{nan, 0}, 0));
}

TEST(TilePlanningTest, ScanPositionRunsOpticsAgainstYAndTrayAlongX) {
  struct Case {
    PlatePoint centre;
    std::int32_t optics;
    std::int32_t tray;
  };
  // The cases fit tray = 1000 * x - 6000 and optics = 78500 - 1000 * y. So (1.25, 2.75) gives tray
  // -4750 and optics 75750, and (6, 78.5) lands on zero for both. The -0.0004 mm offsets are
  // smaller than one step and vanish.
  const Case cases[] = {
      {{0, 0}, 78500, -6000},
      {{1.25, 2.75}, 75750, -4750},
      {{-0.0004, -0.0004}, 78500, -6000},
      {{6, 78.5}, 0, 0},
  };
  for (const Case& c : cases) {
    const auto position = toScanPosition(c.centre, 12);
    ASSERT_TRUE(position);
    EXPECT_EQ(position->optics, c.optics) << c.centre.x << " " << c.centre.y;
    EXPECT_EQ(position->tray, c.tray) << c.centre.x << " " << c.centre.y;
    EXPECT_EQ(position->focus, 12);
  }
}

}  // namespace
}  // namespace Ondara::LibKelvoController
