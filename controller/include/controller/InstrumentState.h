#pragma once

namespace Ondara::LibKelvoController {

/// The state the instrument shows to the outside. Errored belongs to the enumeration but is never
/// entered; clients see WaitingDropletMotion and Scanning alike as scanning.
enum class InstrumentState : int {
  Offline = 0,
  Initializing = 1,
  Ready = 2,
  TrayOpening = 3,
  TrayOpen = 4,
  TrayClosing = 5,
  WaitingDropletMotion = 6,
  Scanning = 7,
  MeasuringTilt = 8,
  Errored = 9,
};

}  // namespace Ondara::LibKelvoController
