#pragma once

#include <config/ScanPosition.h>

#include <cstddef>
#include <string>

namespace Ondara::Pondrel {

/// Where the tool scans its tile and which position its file names carry. MCU1 adds trayZero and
/// holderZero (the calibration translation) to every scan position, so the file names carry the
/// requested position with the translation, and with ignore_calib the translation is taken off the
/// scan position instead, so the tile is taken at the requested position itself.
struct TilePositions {
  LibKelvoController::ScanPosition scan;
  LibKelvoController::ScanPosition fileName;

  /// Field by field on the three 32-bit fields.
  static LibKelvoController::ScanPosition sum(LibKelvoController::ScanPosition left,
                                              LibKelvoController::ScanPosition right);
  static LibKelvoController::ScanPosition difference(LibKelvoController::ScanPosition left,
                                                     LibKelvoController::ScanPosition right);
  /// The positions for the requested one and the translation (trayZero + holderZero).
  static TilePositions of(LibKelvoController::ScanPosition requested, LibKelvoController::ScanPosition translation,
                          bool ignoreCalib);

  /// "Tile_<optics>_<tray>_<focus>_CH<channel>_<picture>", with "_second" for the second scan;
  /// channel counts from 1.
  std::string baseName(std::size_t channel, std::size_t picture, bool secondScan) const;
};

}  // namespace Ondara::Pondrel
