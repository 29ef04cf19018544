/*
 * Turns pairwise matches between neighbouring tiles into tile positions. computeRelativePositions
 * runs the match detector on every horizontal and vertical pair in parallel and files the offsets
 * under each search tile; addNominalLinks can bridge groups that no match connects with offsets of
 * the nominal pitch. runRansac plans a spanning tree of measurements from tile 0 and repeatedly
 * draws one measurement per tree edge. From each draw it places the tiles exactly, and it keeps
 * the draw that most measurements agree with. The inliers of that draw are fitted by least squares
 * with the last tile at (0, 0) and truncated to whole pixels.
 */
#include <imageprocessing/TilePositionSolver.h>

#include <libutils/ChannelLogger.h>

#include <gsl/gsl>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iterator>
#include <locale>
#include <numeric>
#include <optional>
#include <sstream>
#include <utility>

namespace Ondara::ImageProcessing {

namespace {

constexpr LibUtils::Log::ChannelLogger logger{&LibUtils::Log::log, LibUtils::Log::impro};

/// Solution values this close to an integer are that integer, before truncation.
constexpr double integerTolerance = 1e-6;

const std::wstring unlinkedTiles = L"Unable to compute tile positions: the measurements do not link every tile.";

std::wstring missingTile(std::size_t tile) { return L"Missing tile '" + std::to_wstring(tile) + L"'."; }

std::wstring wholeNumberText(double value) {
  // The classic locale keeps the text free of grouping separators, and precision 0 in fixed
  // notation rounds to whole units.
  std::wostringstream text;
  text.imbue(std::locale::classic());
  text << std::fixed << std::setprecision(0) << value;
  return text.str();
}

/// One pair to match and, once matched, what the detector answered.
struct PairMatch {
  TilePair pair;
  bool horizontal = true;
  // Stays empty when a tile of the pair is missing; otherwise holds the detector's offsets or its
  // error message.
  std::optional<tl::expected<std::vector<cv::Point>, std::wstring>> offsets;
};

std::vector<PairMatch> pairMatchesOf(const TileGrid& grid) {
  // Horizontal pairs first, then vertical: the order in which collectMatches reports the first
  // failure.
  std::vector<PairMatch> matches;
  for (const TilePair& pair : grid.horizontalPairs()) {
    matches.push_back(PairMatch{pair, true, std::nullopt});
  }
  for (const TilePair& pair : grid.verticalPairs()) {
    matches.push_back(PairMatch{pair, false, std::nullopt});
  }
  return matches;
}

/// Matches one pair whose tiles are both there; a pair with a missing tile stays unmatched.
void matchPair(PairMatch& match, const IMatchDetector& detector, const TileImages& tiles) {
  const auto reference = tiles.find(match.pair.referenceIndex);
  const auto search = tiles.find(match.pair.searchIndex);
  if (reference == tiles.end() || search == tiles.end()) {
    return;
  }
  // Each part writes only its own PairMatch, so parallel parts never write shared data.
  match.offsets = match.horizontal ? detector.matchHorizontal(reference->second, search->second)
                                   : detector.matchVertical(reference->second, search->second);
}

/// The matches in the order of measuring, as if matched one after the other: the first missing
/// tile or failed match is the error.
[[nodiscard]] tl::expected<RelativePositions, std::wstring> collectMatches(const std::vector<PairMatch>& matches,
                                                                           const TileImages& tiles,
                                                                           std::size_t tileCount) {
  RelativePositions measured;
  for (const PairMatch& match : matches) {
    const TilePair& pair = match.pair;
    for (const std::size_t tile : {pair.referenceIndex, pair.searchIndex}) {
      if (tiles.count(tile) == 0) {
        return tl::make_unexpected(missingTile(tile));
      }
    }
    // offsets is read only after both tiles are found present, because matchPair leaves it empty
    // just for pairs with a missing tile.
    if (!match.offsets->has_value()) {
      return tl::make_unexpected(match.offsets->error());
    }
    // Every offset of a pair becomes one measurement filed under the search tile, so one pair may
    // contribute several.
    for (const cv::Point& offset : **match.offsets) {
      measured[pair.searchIndex].push_back(RelativePosition{pair.searchIndex, pair.referenceIndex, offset});
      // The log numbers cells, not tiles.
      logger(L"Relative position: search_idx=" + std::to_wstring(tileCount - 1 - pair.searchIndex) + L", ref_idx=" +
                 std::to_wstring(tileCount - 1 - pair.referenceIndex) + L", dx=" + std::to_wstring(offset.x) +
                 L", dy=" + std::to_wstring(offset.y),
             LibUtils::Log::debug);
    }
  }
  return measured;
}

/// Positions of every tile, tile n - 1 at (0, 0), from a solution column.
std::vector<cv::Point2d> positionsOf(const Image& solution) {
  const cv::Mat& column = solution.mat();
  Expects(column.type() == CV_64FC1 && column.cols <= 1 && column.isContinuous());
  // The column holds the x values of tiles 0 to f - 1 and then their y values, with f = rows / 2;
  // tile f is the fixed tile and stays at (0, 0). An empty column gives one tile at the origin.
  const std::size_t fixedIndex = static_cast<std::size_t>(column.rows / 2);
  std::vector<cv::Point2d> positions(fixedIndex + 1, cv::Point2d(0.0, 0.0));
  const double* values = column.ptr<double>(0);
  for (std::size_t t = 0; t < fixedIndex; ++t) {
    positions[t] = cv::Point2d(values[t], values[fixedIndex + t]);
  }
  return positions;
}

/// The positions a sample gives, walking the plan's tree from tile 0 (every measurement states
/// reference minus search), then moved so that tile n - 1 lies at (0, 0). Exact: integers only.
std::vector<cv::Point2d> solveSpanningSample(const std::vector<SpanningEntry>& plan,
                                             const std::vector<RelativePosition>& sample, std::size_t tileCount) {
  Expects(plan.size() == sample.size() && plan.size() + 1 == tileCount);
  // Tile 0 starts at (0, 0), and each plan entry places its tile from one placed earlier, since
  // every link of an entry leads to such a tile. Example: a link with search 1, reference 0 and
  // offset (90, 2) puts tile 1 at (-90, -2); were the entry's tile the reference, its position
  // would be the search position plus the offset.
  std::vector<cv::Point2l> walked(tileCount, cv::Point2l(0, 0));
  for (std::size_t i = 0; i < sample.size(); ++i) {
    const RelativePosition& measurement = sample[i];
    const cv::Point2l offset(measurement.offset.x, measurement.offset.y);
    if (plan[i].tile == measurement.searchIndex) {
      walked[measurement.searchIndex] = walked[measurement.referenceIndex] - offset;
    } else {
      walked[measurement.referenceIndex] = walked[measurement.searchIndex] + offset;
    }
  }
  // Moving tile n - 1 to the origin puts sample positions in the same frame as the least-squares
  // fit, which holds that tile at (0, 0).
  const cv::Point2l origin = walked[tileCount - 1];
  std::vector<cv::Point2d> positions(tileCount);
  for (std::size_t t = 0; t < tileCount; ++t) {
    positions[t] =
        cv::Point2d(static_cast<double>(walked[t].x - origin.x), static_cast<double>(walked[t].y - origin.y));
  }
  return positions;
}

struct Score {
  std::size_t inlierCount = 0;
  double residualSum = 0.0;
};

/// The residuals b - A x of every measurement, per axis; the inliers go to inliers when given.
Score scorePositions(const RansacSettings& settings, const std::vector<cv::Point2d>& positions,
                     const std::vector<RelativePosition>& measurements, std::vector<RelativePosition>* inliers) {
  // Each measurement states reference position minus search position, and the residual per axis is
  // how far the positions miss it; a measurement is an inlier only when both residuals are within
  // the threshold. The residual sum includes outliers. Example: offset (90, 2) against positions
  // giving (88, 2) has residuals 2 and 0, an inlier for any threshold of 2 or more.
  Score score;
  for (const RelativePosition& measurement : measurements) {
    const cv::Point2d& reference = positions[measurement.referenceIndex];
    const cv::Point2d& search = positions[measurement.searchIndex];
    const double rx = std::fabs(static_cast<double>(measurement.offset.x) - (reference.x - search.x));
    const double ry = std::fabs(static_cast<double>(measurement.offset.y) - (reference.y - search.y));
    if (rx <= settings.threshold && ry <= settings.threshold) {
      ++score.inlierCount;
      if (inliers != nullptr) {
        inliers->push_back(measurement);
      }
    }
    score.residualSum += rx + ry;
  }
  return score;
}

RansacHypothesis hypothesisOf(const RansacSettings& settings, const std::vector<cv::Point2d>& positions,
                              const std::vector<RelativePosition>& measurements) {
  RansacHypothesis hypothesis;
  const Score score = scorePositions(settings, positions, measurements, &hypothesis.inliers);
  hypothesis.residualSum = score.residualSum;
  // With no measurements the ratio is 1 instead of a division by zero.
  hypothesis.inlierRatio =
      measurements.empty() ? 1.0 : static_cast<double>(score.inlierCount) / static_cast<double>(measurements.size());
  return hypothesis;
}

/// Groups of tiles that measurements connect (union-find).
class TileGroups {
 public:
  // Every tile starts as its own group of size 1, so the count starts at the tile count.
  explicit TileGroups(std::size_t tileCount) : parent(tileCount), size(tileCount, 1), groups(tileCount) {
    std::iota(parent.begin(), parent.end(), std::size_t{0});
  }

  std::size_t root(std::size_t tile) {
    // Path halving: each tile on the walk is pointed at its grandparent, which shortens later
    // walks.
    while (parent[tile] != tile) {
      parent[tile] = parent[parent[tile]];
      tile = parent[tile];
    }
    return tile;
  }

  void join(std::size_t a, std::size_t b) {
    a = root(a);
    b = root(b);
    // Only a merge of two distinct groups lowers the count, so count() is the number of separate
    // groups; with no tiles it is 0, which linksEveryTile treats as not linked.
    if (a != b) {
      parent[a] = b;
      size[b] += size[a];
      --groups;
    }
  }

  std::size_t sizeOf(std::size_t tile) { return size[root(tile)]; }
  std::size_t count() const { return groups; }

 private:
  std::vector<std::size_t> parent;
  std::vector<std::size_t> size;
  std::size_t groups;
};

TileGroups groupsOf(const std::vector<RelativePosition>& measurements, std::size_t tileCount) {
  TileGroups groups(tileCount);
  for (const RelativePosition& measurement : measurements) {
    groups.join(measurement.searchIndex, measurement.referenceIndex);
  }
  return groups;
}

/// Whether the measurements connect every tile with every other one.
bool linksEveryTile(const std::vector<RelativePosition>& measurements, std::size_t tileCount) {
  return groupsOf(measurements, tileCount).count() == 1;
}

/// A neighbour of a tile and the measurement of the nominal pitch between the two.
struct NominalLink {
  std::size_t neighbour;
  RelativePosition measurement;
};

/// The neighbours of tile t in the order a nominal link prefers them: right and below (the
/// tiles t is measured against), then left and above.
std::vector<NominalLink> nominalLinksOf(std::size_t t, const TileGrid& grid, const cv::Size& pitch) {
  // Offsets are reference minus search: the right neighbour t - 1 lies a pitch width right of t,
  // and for the left neighbour t + 1 the roles swap, so t is the reference and the offset stays
  // positive.
  const cv::Point across(pitch.width, 0);
  const cv::Point down(0, pitch.height);
  std::vector<NominalLink> links;
  if (!grid.isInRightColumn(t)) {
    links.push_back({t - 1, RelativePosition{t, t - 1, across}});
  }
  if (!grid.isInBottomRow(t)) {
    links.push_back({t - grid.columns, RelativePosition{t, t - grid.columns, down}});
  }
  if (!grid.isInLeftColumn(t)) {
    links.push_back({t + 1, RelativePosition{t + 1, t, across}});
  }
  if (!grid.isInTopRow(t)) {
    links.push_back({t + grid.columns, RelativePosition{t + grid.columns, t, down}});
  }
  return links;
}

/// The first tile of a smallest group that has a neighbour in another group, with the link to it.
std::pair<std::size_t, NominalLink> nextNominalLink(TileGroups& groups, const TileGrid& grid, const cv::Size& pitch) {
  std::optional<std::pair<std::size_t, NominalLink>> chosen;
  std::size_t chosenSize = 0;
  // Tiles are scanned in ascending order and only a strictly smaller group replaces the choice, so
  // the result is the lowest-numbered tile among those of the smallest group size that border
  // another group, linked to its first such neighbour in preference order.
  for (std::size_t t = 0; t < grid.tileCount(); ++t) {
    const std::size_t size = groups.sizeOf(t);
    if (chosen && size >= chosenSize) {
      continue;
    }
    for (const NominalLink& link : nominalLinksOf(t, grid, pitch)) {
      if (groups.root(link.neighbour) != groups.root(t)) {
        chosen = std::make_pair(t, link);
        chosenSize = size;
        break;
      }
    }
  }
  // The grid itself is connected, so some group always borders another.
  Expects(chosen.has_value());
  return *chosen;
}

struct NormalEquations {
  cv::Mat normal;         // A^T A
  cv::Mat rightHandSide;  // A^T b
};

/// A^T A and A^T b in double. Each row of A holds at most two non-zero values, so the products
/// are summed row by row over those instead of through a dense matrix product.
NormalEquations normalEquationsOf(const LinearSystem& system) {
  const cv::Mat& a = system.a.mat();
  const cv::Mat& b = system.b.mat();
  Expects(a.type() == CV_32FC1 && b.type() == CV_32FC1 && b.rows == a.rows && b.cols == 1);
  NormalEquations equations{cv::Mat::zeros(a.cols, a.cols, CV_64FC1), cv::Mat::zeros(a.cols, 1, CV_64FC1)};
  std::vector<int> columns;
  for (int row = 0; row < a.rows; ++row) {
    const float* values = a.ptr<float>(row);
    columns.clear();
    for (int column = 0; column < a.cols; ++column) {
      if (values[column] != 0.0F) {
        columns.push_back(column);
      }
    }
    const double rightValue = b.at<float>(row, 0);
    // Example row: +1 at column 0 and -1 at column 2 with b = 90 adds 1 to (0, 0) and (2, 2), -1
    // to (0, 2) and (2, 0), and 90 to entry 0 and -90 to entry 2 of A^T b.
    for (const int i : columns) {
      const double vi = values[i];
      for (const int j : columns) {
        equations.normal.at<double>(i, j) += vi * static_cast<double>(values[j]);
      }
      equations.rightHandSide.at<double>(i, 0) += vi * rightValue;
    }
  }
  return equations;
}

/// More inliers win; among equals a strictly smaller residual sum, so the earlier one stays.
bool isBetter(const Score& candidate, const Score& best) {
  if (candidate.inlierCount != best.inlierCount) {
    return candidate.inlierCount > best.inlierCount;
  }
  return candidate.residualSum < best.residualSum;
}

}  // namespace

tl::expected<RelativePositions, std::wstring> computeRelativePositions(const IMatchDetector& detector,
                                                                       const TileImages& tiles, const TileGrid& grid) {
  TaskPool callerOnly(0);
  return computeRelativePositions(detector, tiles, grid, callerOnly);
}

tl::expected<RelativePositions, std::wstring> computeRelativePositions(const IMatchDetector& detector,
                                                                       const TileImages& tiles, const TileGrid& grid,
                                                                       TaskPool& pool) {
  std::vector<PairMatch> matches = pairMatchesOf(grid);
  // Parts run in parallel, but results are gathered afterwards in pair order, so the error
  // reported does not depend on thread timing.
  pool.run(matches.size(), [&](std::size_t i) { matchPair(matches[i], detector, tiles); });
  return collectMatches(matches, tiles, grid.tileCount());
}

double estimatedRansacIterations(const RansacSettings& settings, std::size_t tileCount) {
  // This is the chance that one draw of tileCount measurements is all inliers, and the count is
  // log(1 - p) / log(1 - w^n), rounded. Example: inlier ratio 0.9, probability 0.99, 10 tiles:
  // 0.9^10 ≈ 0.349, and -2 / log10(0.651) ≈ -2 / -0.186 ≈ 10.7, so 11.
  const double allInliers = std::pow(settings.inlierRatio, static_cast<double>(tileCount));
  // Both logarithms are at most 0; the absolute value keeps the sign of a zero denominator
  // (an inlier ratio of 0) from turning an unbounded count into minus infinity.
  return std::fabs(std::round(std::log10(1.0 - settings.inlierProbability) / std::log10(1.0 - allInliers)));
}

std::uint64_t ransacIterationCount(const RansacSettings& settings, std::size_t tileCount) {
  const double estimate = estimatedRansacIterations(settings, tileCount);
  // NaN fails this comparison too, so it gives 1 iteration, as does an estimate below 1; e.g. an
  // inlier ratio of 1 makes the denominator minus infinity and the estimate 0.
  if (!(estimate >= 1.0)) {
    return 1;
  }
  // Large or infinite estimates are capped at maxRansacIterations.
  if (estimate >= static_cast<double>(maxRansacIterations)) {
    return maxRansacIterations;
  }
  return static_cast<std::uint64_t>(estimate);
}

tl::expected<RansacResult, std::wstring> runRansac(const RansacSettings& settings,
                                                   const RelativePositions& relativePositions, std::size_t tileCount,
                                                   RansacGenerator& generator) {
  if (tileCount == 0) {
    return tl::make_unexpected(std::wstring(L"Unable to compute tile positions: the tile grid is empty."));
  }
  if (tileCount == 1) {
    // One tile needs no measurements: it sits at the origin with no residual and a full inlier
    // ratio.
    return RansacResult{0.0, 1.0, {cv::Point(0, 0)}};
  }
  const std::vector<RelativePosition> all = flattenRelativePositions(relativePositions);
  for (const RelativePosition& measurement : all) {
    // Later vectors are indexed by tile, so every index must lie below tileCount.
    Expects(measurement.searchIndex < tileCount && measurement.referenceIndex < tileCount);
  }

  const double estimate = estimatedRansacIterations(settings, tileCount);
  const std::uint64_t iterations = ransacIterationCount(settings, tileCount);
  // Comparing the estimate rather than the capped count warns only when the cap actually shortened
  // the run.
  if (estimate > static_cast<double>(maxRansacIterations)) {
    logger(L"RANSAC would need " + wholeNumberText(estimate) + L" iterations for " + std::to_wstring(tileCount) +
               L" tiles; running " + std::to_wstring(iterations),
           LibUtils::Log::warn);
  }

  // The plan needs every tile reachable from tile 0 through measurements; otherwise no draw could
  // place every tile.
  const std::optional<std::vector<SpanningEntry>> plan = planSpanningSamples(relativePositions, tileCount);
  if (!plan) {
    return tl::make_unexpected(unlinkedTiles);
  }
  // Only the best sample's positions are kept; its inliers are collected once at the end.
  std::optional<Score> bestScore;
  std::vector<cv::Point2d> bestPositions;
  for (std::uint64_t i = 0; i < iterations; ++i) {
    const std::vector<RelativePosition> sample = sampleRelativePositions(*plan, generator);
    std::vector<cv::Point2d> positions = solveSpanningSample(*plan, sample, tileCount);
    const Score score = scorePositions(settings, positions, all, nullptr);
    // The first draw always becomes the best, and iterations is at least 1, so bestPositions is
    // always filled.
    if (!bestScore || isBetter(score, *bestScore)) {
      bestScore = score;
      bestPositions = std::move(positions);
    }
  }
  // The best sample agrees with itself, so its inliers always link every tile; checked all the
  // same, since a singular final fit would place the unlinked tiles anywhere.
  const RansacHypothesis best = hypothesisOf(settings, bestPositions, all);
  if (!linksEveryTile(best.inliers, tileCount)) {
    return tl::make_unexpected(unlinkedTiles);
  }
  // The final fit uses only the inliers and gives tile n - 1 no unknowns, holding it at the
  // origin.
  const auto solution = solveLinearSystem(buildLinearSystem(tileCount - 1, best.inliers));
  if (!solution) {
    return tl::make_unexpected(solution.error());
  }
  return RansacResult{best.residualSum, best.inlierRatio, toTilePositions(*solution, tileCount)};
}

std::vector<RelativePosition> flattenRelativePositions(const RelativePositions& relativePositions) {
  // Concatenates in the map's iteration order, which is the order scoring and planning see.
  std::vector<RelativePosition> all;
  for (const auto& entry : relativePositions) {
    all.insert(all.end(), entry.second.begin(), entry.second.end());
  }
  return all;
}

std::vector<TilePair> unmatchedPairs(const RelativePositions& relativePositions, const TileGrid& grid) {
  // A pair counts as matched when its search tile has any measurement against its reference,
  // whatever the offset; unmatched pairs come horizontal first, then vertical.
  const auto measured = [&relativePositions](const TilePair& pair) {
    const auto entry = relativePositions.find(pair.searchIndex);
    return entry != relativePositions.end() &&
           std::any_of(entry->second.begin(), entry->second.end(),
                       [&pair](const RelativePosition& m) { return m.referenceIndex == pair.referenceIndex; });
  };
  std::vector<TilePair> unmatched;
  for (const auto& pairs : {grid.horizontalPairs(), grid.verticalPairs()}) {
    std::copy_if(pairs.begin(), pairs.end(), std::back_inserter(unmatched),
                 [&measured](const TilePair& pair) { return !measured(pair); });
  }
  return unmatched;
}

std::size_t addNominalLinks(RelativePositions& relativePositions, const TileGrid& grid, const cv::Size& pitch) {
  // Each added link joins two different groups, so exactly one fewer link than there are groups is
  // added, none when every tile is already linked. The links are ordinary measurements filed under
  // their search tile, so runRansac treats them like matches.
  TileGroups groups = groupsOf(flattenRelativePositions(relativePositions), grid.tileCount());
  std::size_t added = 0;
  while (groups.count() > 1) {
    const auto [t, link] = nextNominalLink(groups, grid, pitch);
    relativePositions[link.measurement.searchIndex].push_back(link.measurement);
    groups.join(t, link.neighbour);
    ++added;
    const TileCell cell = grid.cellOf(t);
    logger(L"No usable match for tile " + std::to_wstring(t) + L" (col=" + std::to_wstring(cell.column) + L", row=" +
               std::to_wstring(cell.row) + L"): placed at the nominal offset from tile " +
               std::to_wstring(link.neighbour),
           LibUtils::Log::warn);
  }
  return added;
}

std::optional<std::vector<SpanningEntry>> planSpanningSamples(const RelativePositions& relativePositions,
                                                              std::size_t tileCount) {
  const std::vector<RelativePosition> all = flattenRelativePositions(relativePositions);
  // Grows a tree from tile 0 in repeated passes over the other tiles: a tile joins once some
  // measurement links it to a placed tile, and a tile placed in a pass can already link later
  // tiles of that pass. Each entry keeps every such link for sampling to choose from. A pass that
  // places nothing ends the growth, and a tile left out means no plan.
  std::vector<bool> placed(tileCount, false);
  if (tileCount > 0) {
    placed[0] = true;
  }
  std::vector<SpanningEntry> plan;
  for (bool progress = true; progress && plan.size() + 1 < tileCount;) {
    progress = false;
    for (std::size_t t = 1; t < tileCount; ++t) {
      if (placed[t]) {
        continue;
      }
      // The tile's own measurements first, in their order, then those of tiles it is the
      // reference of: with every pair measured, only the first kind ever links it.
      SpanningEntry entry{t, {}};
      if (const auto own = relativePositions.find(t); own != relativePositions.end()) {
        std::copy_if(own->second.begin(), own->second.end(), std::back_inserter(entry.links),
                     [&placed](const RelativePosition& m) { return placed[m.referenceIndex]; });
      }
      std::copy_if(all.begin(), all.end(), std::back_inserter(entry.links), [&placed, t](const RelativePosition& m) {
        return m.referenceIndex == t && m.searchIndex != t && placed[m.searchIndex];
      });
      if (!entry.links.empty()) {
        placed[t] = true;
        plan.push_back(std::move(entry));
        progress = true;
      }
    }
  }
  if (plan.size() + 1 != tileCount) {
    return std::nullopt;
  }
  return plan;
}

std::vector<RelativePosition> sampleRelativePositions(const std::vector<SpanningEntry>& plan,
                                                      RansacGenerator& generator) {
  std::vector<RelativePosition> sample;
  for (const SpanningEntry& entry : plan) {
    // One draw per entry in plan order, so the same generator state gives the same sample; entries
    // never have empty link lists, so the modulo is defined.
    const auto draw = static_cast<std::size_t>(generator());
    sample.push_back(entry.links[draw % entry.links.size()]);
  }
  return sample;
}

LinearSystem buildLinearSystem(std::size_t fixedIndex, const std::vector<RelativePosition>& measurements) {
  const int m = gsl::narrow<int>(measurements.size());
  const int f = gsl::narrow<int>(fixedIndex);
  // Unknowns are the x of tiles 0 to f - 1 in columns 0 to f - 1 and their y in columns f to 2f -
  // 1; tile f sits at the origin and has no column. Row i states x_ref - x_search = offset.x and
  // row m + i the same for y. Example: f = 3, search 2, reference 0, offset (90, -1): row i holds
  // +1 at column 0, -1 at column 2 and 90; row m + i holds +1 at column 3, -1 at column 5 and -1.
  cv::Mat a = cv::Mat::zeros(2 * m, 2 * f, CV_32FC1);
  cv::Mat b = cv::Mat::zeros(2 * m, 1, CV_32FC1);
  for (int i = 0; i < m; ++i) {
    const RelativePosition& measurement = measurements[static_cast<std::size_t>(i)];
    Expects(measurement.searchIndex <= fixedIndex && measurement.referenceIndex < fixedIndex);
    Expects(measurement.searchIndex != measurement.referenceIndex);
    const int s = static_cast<int>(measurement.searchIndex);
    const int r = static_cast<int>(measurement.referenceIndex);
    // When the search tile is the fixed one its coordinate is 0 and its term drops out, leaving
    // one non-zero per row; the reference must never be the fixed tile.
    if (s != f) {
      a.at<float>(i, s) = -1.0F;
      a.at<float>(m + i, f + s) = -1.0F;
    }
    a.at<float>(i, r) = 1.0F;
    a.at<float>(m + i, f + r) = 1.0F;
    b.at<float>(i, 0) = static_cast<float>(measurement.offset.x);
    b.at<float>(m + i, 0) = static_cast<float>(measurement.offset.y);
  }
  return LinearSystem{Image(a), Image(b)};
}

tl::expected<Image, std::wstring> solveLinearSystem(const LinearSystem& system) {
  // Double precision throughout: in single precision the solutions of integer offsets miss
  // their integers by enough to truncate a pixel too far.
  const NormalEquations equations = normalEquationsOf(system);
  cv::Mat solution;
  // An empty system, with no free tiles, or a singular normal matrix, for instance when the
  // inliers leave a tile unconnected, is reported as singular.
  if (equations.normal.empty() || !cv::solve(equations.normal, equations.rightHandSide, solution, cv::DECOMP_LU)) {
    return tl::make_unexpected(std::wstring(L"Unable to solve tile positions: the system is singular."));
  }
  // Example: 89.9999997 snaps to 90, which truncation keeps, where it would otherwise become 89;
  // 89.6 is left alone and truncates to 89.
  for (int row = 0; row < solution.rows; ++row) {
    double& value = solution.at<double>(row, 0);
    const double nearest = std::round(value);
    if (std::fabs(value - nearest) <= integerTolerance) {
      value = nearest;
    }
  }
  return Image(solution);
}

RansacHypothesis scoreSolution(const RansacSettings& settings, const Image& solution,
                               const std::vector<RelativePosition>& measurements) {
  // Scores a least-squares solution column the way sample positions are scored, collecting its
  // inliers.
  return hypothesisOf(settings, positionsOf(solution), measurements);
}

std::vector<cv::Point> toTilePositions(const Image& solution, std::size_t tileCount) {
  Expects(static_cast<std::size_t>(solution.mat().rows) == 2 * (tileCount - 1));
  std::vector<cv::Point> positions;
  // Truncation goes toward zero, so 3.7 becomes 3 and -3.7 becomes -3; the last tile comes out at
  // (0, 0).
  for (const cv::Point2d& position : positionsOf(solution)) {
    positions.emplace_back(static_cast<int>(std::trunc(position.x)), static_cast<int>(std::trunc(position.y)));
  }
  return positions;
}

}  // namespace Ondara::ImageProcessing
