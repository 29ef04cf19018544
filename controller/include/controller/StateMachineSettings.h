#pragma once

#include <chrono>

namespace Ondara::LibKelvoController {

/// Timing of the state machine that tests shorten.
struct StateMachineSettings {
  /// How often the droplet-motion wait compares the time since the tray closed with its wait.
  std::chrono::milliseconds dropletPollInterval{1000};
  /// How long a request operation waits for its event to be taken up before withdrawing it. Rows
  /// only start threads and send a few MCU2 commands, so this is reached only when the thread that
  /// processes events is stuck.
  std::chrono::milliseconds requestTimeout{30000};
};

}  // namespace Ondara::LibKelvoController
