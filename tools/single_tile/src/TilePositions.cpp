/*
 * Does the per-axis position arithmetic for one tile with 32-bit wraparound, and builds the base
 * file name of its pictures.
 */
#include "single_tile/TilePositions.h"

#include <cstdint>

namespace Ondara::Pondrel {

using LibKelvoController::ScanPosition;

namespace {

// The options take any int; the sum wraps like the board's 32-bit arithmetic instead of
// overflowing.
std::int32_t wrappingSum(std::int32_t left, std::int32_t right) {
  // Unsigned addition is defined modulo 2^32, so 2147483647 + 1 comes back as -2147483648 instead
  // of being undefined signed overflow.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(left) + static_cast<std::uint32_t>(right));
}

std::int32_t wrappingDifference(std::int32_t left, std::int32_t right) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(left) - static_cast<std::uint32_t>(right));
}

}  // namespace

ScanPosition TilePositions::sum(ScanPosition left, ScanPosition right) {
  return {wrappingSum(left.optics, right.optics), wrappingSum(left.tray, right.tray),
          wrappingSum(left.focus, right.focus)};
}

ScanPosition TilePositions::difference(ScanPosition left, ScanPosition right) {
  return {wrappingDifference(left.optics, right.optics), wrappingDifference(left.tray, right.tray),
          wrappingDifference(left.focus, right.focus)};
}

// The program test shows the second position naming the files: optics 1000, tray 2000 and focus 50
// give Tile_1110_2220_80 normally and Tile_1000_2000_50 with --ignore_calib.
TilePositions TilePositions::of(ScanPosition requested, ScanPosition translation, bool ignoreCalib) {
  if (ignoreCalib) return {difference(requested, translation), requested};
  return {requested, sum(requested, translation)};
}

// For example, fileName {1110, 2220, 80} with channel 2, picture 0 and a second scan gives
// Tile_1110_2220_80_CH2_0_second.
std::string TilePositions::baseName(std::size_t channel, std::size_t picture, bool secondScan) const {
  std::string name = "Tile_" + std::to_string(fileName.optics) + "_" + std::to_string(fileName.tray) + "_" +
                     std::to_string(fileName.focus) + "_CH" + std::to_string(channel) + "_" + std::to_string(picture);
  if (secondScan) name += "_second";
  return name;
}

}  // namespace Ondara::Pondrel
