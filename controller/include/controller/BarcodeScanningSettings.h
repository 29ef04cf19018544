#pragma once

#include <chrono>

namespace Ondara::LibKelvoController {

/// Timing constants of barcode scanning; tests shorten them.
struct BarcodeScanningSettings {
  /// How long a scan waits for the end of one tray move before it gives up. The board control
  /// ends a move within its own move time-out and the scan device repeats a failed move once, so
  /// a move that is still not reported after this is lost.
  std::chrono::milliseconds moveEndTimeout{std::chrono::minutes(5)};
};

}  // namespace Ondara::LibKelvoController
