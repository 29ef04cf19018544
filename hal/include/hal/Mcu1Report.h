#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Ondara::LibKelvoController {

/// Names one scan action among those an MCU1 control started: the names grow with each action
/// (a start that fails after its claim uses one up), so a name is never given twice. 0 names none.
using ScanActionId = std::uint64_t;

/// One asynchronous report of the MCU1 control, said whose it is: the end of the scan action that
/// one `scan` call started, the end of a positioning action, or a failure of the board itself,
/// which ends no action.
struct Mcu1Report {
  enum class Source {
    /// The end of the scan action named by `action`; `failure` when it failed (the board refused
    /// it, its reply never came, or the light engine stopped it).
    scanAction,
    /// The end of the positioning action under way; `failure` when it failed.
    moveAction,
    /// The board itself is not well (its keep-alive exchange failed, or it reports a system in its
    /// error state); `failure` holds the text. Whatever action runs goes on: its end comes apart.
    board,
  };
  Source source = Source::board;
  /// The scan action ended (scanAction only; 0 otherwise).
  ScanActionId action = 0;
  /// Empty for an action that ended successfully.
  std::optional<std::wstring> failure;
};

}  // namespace Ondara::LibKelvoController
