#pragma once

#include "controller/StartScanParameters.h"

#include <cstdint>
#include <string>
#include <variant>

namespace Ondara::LibKelvoController::Impl::Events {

// Requests. The scan request itself is StartScanParameters.
struct StartInitializing {};
struct OpenTray {};
struct CloseTray {};
/// Carries the caller's identity into the measurement it starts; the reading comes back with it.
struct MeasureTilt {
  std::uint64_t caller = 0;
};

// Completions of the action threads. Each carries the generation of the action that produced it,
// so a completion that an earlier action of the same kind sends late (after an error took the
// instrument offline and a new action of that kind started) is told apart and dropped.
struct InitializationDone {
  std::uint64_t generation = 0;
};
struct TrayOpened {
  std::uint64_t generation = 0;
};
struct TrayClosed {
  std::uint64_t generation = 0;
};
struct ScanDone {
  std::uint64_t generation = 0;
};
struct TiltMeasured {
  std::uint64_t generation = 0;
};

struct Error {
  std::wstring message;
  /// The generation of the action whose own report this is; 0 for every other failure (an alert,
  /// the scan device outside any scan, a transition's command). An action's report ends only that
  /// action: once the machine waits for another action, or for none, it is dropped.
  std::uint64_t action = 0;
};

/// Any event, as it waits in the queue.
using Any = std::variant<StartInitializing, InitializationDone, OpenTray, TrayOpened, CloseTray, TrayClosed, ScanDone,
                         MeasureTilt, TiltMeasured, Error, StartScanParameters>;

}  // namespace Ondara::LibKelvoController::Impl::Events
