/*
 * Builds synthetic multi-channel chamber pictures with known tile positions and checks stitched
 * results against them. makeSyntheticChamber draws jittered tile origins and a per-channel shift,
 * with none for the reference channel. It paints a shared blurred texture and random droplets into
 * each channel, optionally flattens some overlaps, then cuts the tiles of every channel, adding
 * per-tile noise when asked. expectedPositions gives the origins relative to the last tile.
 * differingPixels compares one channel's stitched canvas with the ground-truth picture over the
 * pixels that must agree. All randomness follows from the layout's seed.
 */
#include "SyntheticChamber.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace Ondara::ImageProcessing::Testing {

namespace {

int asInt(std::size_t value) { return static_cast<int>(value); }

cv::Mat sharedTexture(const cv::Size& size, cv::RNG& rng) {
  // Uniform noise blurred with sigma 1 and stretched to [0, 1] gives fine structure to match on;
  // every channel is a scaled copy of this one texture.
  cv::Mat noise(size, CV_32FC1);
  rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
  cv::Mat texture;
  cv::GaussianBlur(noise, texture, cv::Size(0, 0), 1.0);
  cv::normalize(texture, texture, 0.0, 1.0, cv::NORM_MINMAX);
  return texture;
}

/// Droplets on a jittered lattice, each lit in a random subset of the channels (the reference
/// channel more often) with its own brightness per channel.
void drawDroplets(std::map<std::size_t, cv::Mat>& pictures, const SyntheticChamberLayout& layout, cv::RNG& rng) {
  constexpr int spacing = 34;
  const cv::Size size = pictures.begin()->second.size();
  for (int cy = spacing / 2; cy < size.height; cy += spacing) {
    for (int cx = spacing / 2; cx < size.width; cx += spacing) {
      const cv::Point centre(cx + rng.uniform(-7, 8), cy + rng.uniform(-7, 8));
      const int radius = rng.uniform(6, 14);
      for (auto& [channel, picture] : pictures) {
        const double chance = channel == layout.referenceChannel ? 0.7 : 0.5;
        const bool lit = rng.uniform(0.0, 1.0) < chance;
        // Brightness is drawn whether or not the droplet is lit, so each droplet and channel
        // always consume the same number of draws.
        const double brightness = rng.uniform(0.25, 0.9);
        if (lit) {
          cv::circle(picture, centre, radius, cv::Scalar(brightness), cv::FILLED, cv::LINE_8);
        }
      }
    }
  }
}

void flatten(SyntheticChamber& chamber, const cv::Rect& area) {
  for (auto& [channel, picture] : chamber.truth) {
    // Intersecting with the picture's rectangle clips areas that reach past its edge; 0.05 is not
    // 0, which differingPixels relies on.
    picture(area & cv::Rect(cv::Point(0, 0), picture.size())).setTo(cv::Scalar(0.05));
  }
}

/// The overlap of a horizontal pair, over the height of both windows 1 and 2 and their search
/// margins.
void blankHorizontalOverlap(SyntheticChamber& chamber, const TilePair& pair) {
  const SyntheticChamberLayout& layout = chamber.layout;
  const cv::Point search = chamber.origins[pair.searchIndex];
  const cv::Point reference = chamber.origins[pair.referenceIndex];
  // The band ends at the search tile's right edge and reaches the overlap width plus 40 pixels
  // left of it, over 570 rows starting 30 above the reference tile's top.
  const int right = search.x + asInt(layout.tileSize.width);
  flatten(chamber,
          cv::Rect(right - asInt(layout.overlap.width) - 40, reference.y - 30, asInt(layout.overlap.width) + 40, 570));
}

/// The overlap of a vertical pair where windows A and B look (from a tenth of the tile's width
/// on, clear of the windows 1 and 2 at its left edge), out to the chamber's right edge.
void blankVerticalOverlap(SyntheticChamber& chamber, const TilePair& pair) {
  const SyntheticChamberLayout& layout = chamber.layout;
  const cv::Point search = chamber.origins[pair.searchIndex];
  const cv::Point reference = chamber.origins[pair.referenceIndex];
  // The band starts a tenth of a tile's width right of the further-right of the two tiles and runs
  // to the picture's right edge, from 50 above the overlap at the search tile's bottom to 60 below
  // the reference tile's top.
  const int left = std::max(search.x, reference.x) + asInt(layout.tileSize.width) / 10;
  const int top = search.y + asInt(layout.tileSize.height) - asInt(layout.overlap.height) - 50;
  const int bottom = reference.y + 60;
  flatten(chamber, cv::Rect(left, top, chamber.truth.begin()->second.cols - left, bottom - top));
}

void blankArea(SyntheticChamber& chamber) {
  const SyntheticChamberLayout& layout = chamber.layout;
  const TileGrid& grid = layout.grid;
  const cv::Size size = chamber.truth.begin()->second.size();
  switch (layout.blank) {
    case BlankArea::none: break;
    case BlankArea::interiorBand:
      blankHorizontalOverlap(chamber, TilePair{grid.tileAt(1, 0), grid.tileAt(2, 0)});
      break;
    case BlankArea::bottomRowBand:
      for (const TilePair& pair : grid.horizontalPairs()) {
        if (grid.isInBottomRow(pair.referenceIndex)) {
          blankHorizontalOverlap(chamber, pair);
        }
      }
      break;
    case BlankArea::rightColumnBand:
      for (const TilePair& pair : grid.verticalPairs()) {
        if (grid.isInRightColumn(pair.referenceIndex)) {
          blankVerticalOverlap(chamber, pair);
        }
      }
      break;
    // The rectangle starts at tile 0's origin with the whole picture's size; flatten clips it,
    // leaving everything from that origin to the picture's lower right corner.
    case BlankArea::cornerTile: flatten(chamber, cv::Rect(chamber.origins[0], size)); break;
    case BlankArea::everything: flatten(chamber, cv::Rect(cv::Point(0, 0), size)); break;
  }
}

}  // namespace

// The channel shift is left out because it moves every tile of a channel alike; the last tile
// comes out at (0, 0).
TilePositions SyntheticChamber::expectedPositions() const {
  TilePositions positions;
  for (std::size_t t = 0; t < origins.size(); ++t) {
    positions[t] = origins[t] - origins.back();
  }
  return positions;
}

SyntheticChamber makeSyntheticChamber(const SyntheticChamberLayout& layout) {
  SyntheticChamber chamber;
  chamber.layout = layout;
  cv::RNG rng(layout.seed);
  const TileGrid& grid = layout.grid;
  const int width = asInt(layout.tileSize.width);
  const int height = asInt(layout.tileSize.height);
  const int pitchX = width - asInt(layout.overlap.width);
  const int pitchY = height - asInt(layout.overlap.height);
  // The margin keeps every cut inside the picture whatever the jitter and shift: with jitter 8 and
  // motion 3 it is 12, so an origin can sit 8 from its lattice point and move 3 more and still
  // start at least 1 pixel in.
  const int margin = layout.jitter + layout.channelMotion + 1;
  const cv::Size size(2 * margin + (asInt(grid.columns) - 1) * pitchX + width,
                      2 * margin + (asInt(grid.rows) - 1) * pitchY + height);

  for (std::size_t t = 0; t < grid.tileCount(); ++t) {
    const TileCell cell = grid.cellOf(t);
    // Origins, shifts, texture, channel scales and droplets are drawn from one generator in this
    // order, so reordering these steps changes every picture for a given seed.
    chamber.origins.emplace_back(margin + asInt(cell.column) * pitchX + rng.uniform(-layout.jitter, layout.jitter + 1),
                                 margin + asInt(cell.row) * pitchY + rng.uniform(-layout.jitter, layout.jitter + 1));
  }
  for (const std::size_t channel : layout.channels) {
    const bool moves = channel != layout.referenceChannel;
    chamber.motion[channel] = moves ? cv::Point(rng.uniform(-layout.channelMotion, layout.channelMotion + 1),
                                                rng.uniform(-layout.channelMotion, layout.channelMotion + 1))
                                    : cv::Point(0, 0);
  }

  const cv::Mat texture = sharedTexture(size, rng);
  for (const std::size_t channel : layout.channels) {
    cv::Mat picture;
    // Each channel's background is the texture scaled by 0.04 times a factor in [0.6, 1.2), plus
    // 0.03, so it stays between 0.03 and about 0.078 before droplets.
    texture.convertTo(picture, CV_32F, 0.04 * rng.uniform(0.6, 1.2), 0.03);
    chamber.truth[channel] = picture;
  }
  drawDroplets(chamber.truth, layout, rng);
  blankArea(chamber);

  for (const auto& [channel, picture] : chamber.truth) {
    TileImages& tiles = chamber.tiles[channel];
    for (std::size_t t = 0; t < grid.tileCount(); ++t) {
      const cv::Rect cut(chamber.origins[t] + chamber.motion[channel], cv::Size(width, height));
      if (layout.noise <= 0.0) {
        // Without noise the tile is built from picture(cut) with no clone made here.
        tiles.emplace(t, Image(picture(cut)));
        continue;
      }
      cv::Mat noisy = picture(cut).clone();
      cv::Mat noise(noisy.size(), CV_32FC1);
      // Each channel and tile gets its own seed from the layout seed, the channel and the tile
      // index, so its noise does not depend on how many draws came before.
      cv::RNG tileRng(layout.seed * 7919 + channel * 104729 + t);
      tileRng.fill(noise, cv::RNG::NORMAL, 0.0, layout.noise);
      noisy += noise;
      tiles.emplace(t, Image(noisy));
    }
  }
  return chamber;
}

LibKelvoController::StitchingSettings stitchingSettingsFor(const SyntheticChamberLayout& layout) {
  LibKelvoController::StitchingSettings settings;
  settings.tileWidth = layout.tileSize.width;
  settings.tileHeight = layout.tileSize.height;
  settings.overlapHorizontal = layout.overlap.width;
  settings.overlapVertical = layout.overlap.height;
  // Window and search sizes are fixed for every layout; the RANSAC values match those used in
  // TilePositionSolverTest (2, 0.99, 0.9).
  settings.refWindowWidth12 = 40;
  settings.refWindowHeight12 = 200;
  settings.searchWidth12 = 60;
  settings.searchHeight12 = 40;
  settings.refWindowWidthAB = 200;
  settings.refWindowHeightAB = 40;
  settings.searchWidthAB = 40;
  settings.searchHeightAB = 60;
  settings.ransacThreshold = 2;
  settings.ransacDesiredInlierProbability = 0.99;
  settings.ransacEstimatedInlierRatio = 0.9;
  settings.referenceChannel = layout.referenceChannel;
  return settings;
}

/// The canvas rectangles the tiles are cut to: each side facing a neighbour gives up half of
/// the overlap with that neighbour (nothing for a gap).
cv::Mat regionsCovered(const TileGrid& grid, const TilePositions& positions, const cv::Size& tileSize,
                       const cv::Point& low, const cv::Size& canvasSize) {
  cv::Mat covered = cv::Mat::zeros(canvasSize, CV_8UC1);
  // Each side gives up half the overlap with its neighbour: with tiles 1000 wide and a left
  // neighbour 924 to the left, the overlap is 1000 - 924 = 76 and the left edge trims 38. A gap
  // gives a negative overlap and trims nothing.
  const auto halfOverlap = [](int overlap) { return overlap >= 0 ? overlap / 2 : 0; };
  for (const auto& [t, p] : positions) {
    const TileCell cell = grid.cellOf(t);
    const auto at = [&](std::size_t column, std::size_t row) { return positions.at(grid.tileAt(column, row)); };
    const int left = cell.column > 0 ? halfOverlap(tileSize.width + at(cell.column - 1, cell.row).x - p.x) : 0;
    const int top = cell.row > 0 ? halfOverlap(tileSize.height + at(cell.column, cell.row - 1).y - p.y) : 0;
    const int right =
        cell.column + 1 < grid.columns ? halfOverlap(tileSize.width + p.x - at(cell.column + 1, cell.row).x) : 0;
    const int bottom =
        cell.row + 1 < grid.rows ? halfOverlap(tileSize.height + p.y - at(cell.column, cell.row + 1).y) : 0;
    const cv::Rect region(p.x - low.x + left, p.y - low.y + top, tileSize.width - left - right,
                          tileSize.height - top - bottom);
    covered(region).setTo(cv::Scalar(255));
  }
  return covered;
}

std::optional<std::size_t> differingPixels(const SyntheticChamber& chamber, std::size_t channel,
                                           const cv::Mat& stitched, const TilePositions& positions) {
  const cv::Size tileSize(asInt(chamber.layout.tileSize.width), asInt(chamber.layout.tileSize.height));
  cv::Point low(0, 0);
  cv::Point high(0, 0);
  // low and high start at (0, 0) and grow to span every tile, giving the canvas size a stitched
  // picture of these positions must have; any other size or type returns nullopt.
  for (const auto& [t, p] : positions) {
    low = cv::Point(std::min(low.x, p.x), std::min(low.y, p.y));
    high = cv::Point(std::max(high.x, p.x + tileSize.width), std::max(high.y, p.y + tileSize.height));
  }
  const cv::Size canvasSize(high.x - low.x, high.y - low.y);
  if (stitched.size() != canvasSize || stitched.type() != CV_32FC1) {
    return std::nullopt;
  }
  // The truth pixel under canvas (0, 0) is the last tile's origin plus this channel's shift plus
  // low, because positions are relative to the last tile.
  const cv::Point frameOrigin = chamber.origins.back() + chamber.motion.at(channel) + low;
  const cv::Mat expected = chamber.truth.at(channel)(cv::Rect(frameOrigin, canvasSize));
  cv::Mat differs;
  cv::compare(stitched, expected, differs, cv::CMP_NE);
  // The chamber picture is nowhere 0, so a 0 on the canvas is a pixel no tile was copied to:
  // allowed only outside every tile's region.
  cv::Mat written;
  cv::compare(stitched, 0.0, written, cv::CMP_NE);
  // Both masks are 0 or 255 per pixel, so the or marks pixels either written to or inside a tile's
  // region, and only differences there count.
  const cv::Mat mustMatch = written | regionsCovered(chamber.layout.grid, positions, tileSize, low, canvasSize);
  return static_cast<std::size_t>(cv::countNonZero(differs & mustMatch));
}

}  // namespace Ondara::ImageProcessing::Testing
