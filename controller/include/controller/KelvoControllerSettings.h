#pragma once

#include <chrono>

namespace Ondara::LibKelvoController {

/// Timing of the controller facade that tests shorten.
struct KelvoControllerSettings {
  /// How long measureTilt waits for the reading once the state machine has taken the request.
  std::chrono::milliseconds tiltTimeout{3000};
};

}  // namespace Ondara::LibKelvoController
