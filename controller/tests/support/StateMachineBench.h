#pragma once

#include "FakeBarcodeScanning.h"
#include "FakeImageAcquisition.h"
#include "FakeInitializationSequence.h"
#include "FakeVolpiControl.h"
#include "HeldMcu2Control.h"
#include "StateWatch.h"
#include "VirtualClock.h"

#include "controller/StateMachine.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Ondara::TestSupport {

/// A state machine over interface fakes and a virtual clock, with the steps that bring it into
/// each of its states the way the instrument gets there. Every fake is released before the state
/// machine goes, so no action thread stays held.
class StateMachineBench {
 public:
  struct Delivered {
    std::wstring chamber;
    LibKelvoController::ScanResult result;
  };
  struct Tilt {
    std::uint64_t caller;
    LibKelvoController::InclinometerData reading;
  };

  explicit StateMachineBench(LibKelvoController::IClock::TimePoint clockStart =
                                 LibKelvoController::IClock::TimePoint{} + std::chrono::hours(1000));
  ~StateMachineBench();

  LibKelvoController::StateMachine& machine() { return *view; }
  /// Hands the machine to an owner of its own (the facade); the bench goes on driving it through
  /// its steps. That owner goes before the bench: releaseHolds(), destroy the owner, then
  /// forgetMachine().
  std::unique_ptr<LibKelvoController::StateMachine> handOver();
  void forgetMachine() { view = nullptr; }
  /// Lets every held call of the fakes through.
  void releaseHolds();
  /// Destroys the state machine now (the fakes stay); by default after releasing every held call,
  /// otherwise whatever is held stays held until the test or the machine itself releases it.
  void destroyMachine(bool releaseHolds = true);

  /// Waits (bounded) until the public state is the one given; woken by each change of it.
  bool waitForState(LibKelvoController::InstrumentState state,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  /// Returns once every event posted so far has been processed, whichever thread processes the
  /// queue (a signal's handler posts and returns while another thread may still be running it):
  /// a completion of no action, which every state drops, is posted behind them and waited for.
  /// Like the machine's own postAndWait, the wait is bounded by the request time-out on the
  /// bench's clock, which only the test moves.
  void waitForPostedEvents();

  /// Each brings a new machine to the state through its requests and the fakes' completions, and
  /// returns false when it did not get there.
  bool reachReady();
  bool reachTrayOpening();
  bool reachTrayOpen();
  bool reachTrayClosing();
  /// Closes the tray (so the droplet-motion wait applies), then asks for a scan.
  bool reachWaitingDropletMotion(std::int64_t waitMinutes = 5);
  bool reachScanning();
  bool reachMeasuringTilt();
  bool reach(LibKelvoController::InstrumentState state);

  static LibKelvoController::StartScanParameters scanRequest(const std::wstring& chamber = L"B3");

  std::vector<Delivered> delivered() const;
  std::vector<std::wstring> errors() const;
  std::vector<Tilt> tilts() const;

  VirtualClock clock;
  FakeVolpiControl scanDevice;
  HeldMcu2Control mcu2;
  FakeImageAcquisition workflow;
  FakeBarcodeScanning barcodeScanning;
  /// Owned by the state machine.
  FakeInitializationSequence* initialization = nullptr;
  LibKelvoController::StateMachineSettings settings;

 private:
  mutable std::mutex mutex;
  std::vector<Delivered> results;
  std::vector<std::wstring> reportedErrors;
  std::vector<Tilt> readings;
  std::unique_ptr<LibKelvoController::StateMachine> stateMachine;
  /// The machine the steps drive, whether the bench still owns it or not.
  LibKelvoController::StateMachine* view = nullptr;
  std::unique_ptr<StateWatch> watch;
};

}  // namespace Ondara::TestSupport
