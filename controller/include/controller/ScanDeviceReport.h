#pragma once

#include "controller/ImageStack.h"

#include <hal/Mcu1Report.h>

#include <optional>
#include <string>

namespace Ondara::LibKelvoController {

/// One asynchronous report of the scan device, said whose it is: the end of a tile's scan action,
/// the end of a move, or a failure of the board itself, which ends no action.
struct ScanDeviceReport {
  enum class Source {
    /// The end of the tile's scan action named by `action` (as startScan returned it): its
    /// pictures, or the failure that ended it (the board's, or the camera's when the pictures
    /// could not be collected).
    tile,
    /// The end of the move under way (after its one repetition); `failure` when it failed.
    move,
    /// The board itself is not well; the action it runs goes on and its end comes apart.
    board,
  };
  Source source = Source::board;
  /// The tile's scan action (tile only; 0 otherwise).
  ScanActionId action = 0;
  /// A tile's pictures when its action ended successfully; valid during the emission only.
  const ImageStack* pictures = nullptr;
  /// Empty for an action that ended successfully.
  std::optional<std::wstring> failure;
};

}  // namespace Ondara::LibKelvoController
