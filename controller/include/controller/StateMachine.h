#pragma once

#include "controller/IClock.h"
#include "controller/IInitializationSequence.h"
#include "controller/InstrumentState.h"
#include "controller/ScanResult.h"
#include "controller/StartScanParameters.h"
#include "controller/StateMachineSettings.h"

#include <config/RackLayout.h>
#include <hal/InclinometerData.h>

#include <boost/signals2/connection.hpp>
#include <tl/expected.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace Ondara::LibKelvoController {

class IVolpiControl;
class IMcu2Control;
class IImageAcquisition;
class IBarcodeScanning;

namespace Impl {
class StateMachineBackEnd;
class StateMachineAccess;
}  // namespace Impl

/// Decides what the instrument may do next: it accepts requests only in the states that allow
/// them, runs the long actions (initialisation, tray moves, the droplet-motion wait, the scan, the
/// tilt measurement) on threads of its own, and turns their completions and the components'
/// failures and alerts into events. A failure takes the instrument offline, from where only a new
/// initialisation leads on.
///
/// Threads: events are processed one at a time, in post order, by whichever thread posts while
/// none is being processed. The request operations wait (bounded) for their event's outcome, so
/// they must not be called from the state machine's own signals. The destructor stops the action
/// threads and waits for running handlers before anything they use goes; the components outlive
/// the state machine.
class StateMachine {
 public:
  using Result = tl::expected<void, std::wstring>;

  StateMachine(IVolpiControl& scanDevice, IMcu2Control& mcu2, IImageAcquisition& workflow,
               IBarcodeScanning& barcodeScanning, std::unique_ptr<IInitializationSequence> initializationSequence,
               IClock& clock, StateMachineSettings settings = {});
  ~StateMachine();
  StateMachine(const StateMachine&) = delete;
  StateMachine& operator=(const StateMachine&) = delete;

  [[nodiscard]] Result startInitialization();
  [[nodiscard]] Result startScan(const StartScanParameters& parameters);
  [[nodiscard]] Result openTray();
  [[nodiscard]] Result closeTray();
  /// The reading of the measurement that this request starts goes out on tiltMeasured with the
  /// caller's identity given here.
  [[nodiscard]] Result measureTilt(std::uint64_t caller);

  InstrumentState getState() const;
  [[nodiscard]] tl::expected<std::wstring, std::wstring> getSerialNumber() const;
  [[nodiscard]] tl::expected<std::set<std::uint8_t>, std::wstring> getLeds() const;
  std::array<std::wstring, 4> getBarcodes() const;
  /// A copy of the message of the last error that took the instrument offline (a copy, since the
  /// next error may replace it on another thread meanwhile).
  std::optional<std::wstring> error() const;
  /// Takes the layout's droplet-motion wait when it has one, then hands the layout to the workflow.
  [[nodiscard]] Result setLayout(const RackLayout& layout);

  /// The result of each finished scan, with the chamber whose scan it is: delivered before the
  /// machine is back in Ready.
  boost::signals2::connection connectScanFinished(
      const std::function<void(const std::wstring& chamber, ScanResult result)>& slot);
  /// Inside a slot of connectScanFinished: whether the scan whose result is being handed on is
  /// still current, that is no failure has ended it since the machine took its result. A failure
  /// that ends a scan says so before it goes out on connectError, so a receiver that asks this and
  /// keeps the result under the lock with which its error slot clears what it keeps never holds
  /// the result of a scan that a failure ended.
  bool isHandedOnResultCurrent() const;
  boost::signals2::connection connectError(const std::function<void(const std::wstring&)>& slot);
  /// Each reading with the caller's identity that its measurement's request carried.
  boost::signals2::connection connectTiltMeasured(
      const std::function<void(std::uint64_t caller, InclinometerData reading)>& slot);

  /// Ends the instrument's activity for good while the object stays alive: no request or event is
  /// accepted any more, running handlers are waited for, a running scan or heat-foil wait is
  /// aborted and the action threads are joined. Queries still answer; requests are refused.
  /// Idempotent; the destructor calls it.
  void shutDown();

 private:
  friend class Impl::StateMachineAccess;

  /// Posts the event when the state allows it and the check (when given) passes.
  template <class Event>
  Result request(const wchar_t* logLine, std::initializer_list<InstrumentState> allowed, Event event,
                 const std::function<Result()>& check = {});

  std::unique_ptr<Impl::StateMachineBackEnd> backEnd;
  std::once_flag shutDownOnce;
  std::atomic<bool> stopped{false};
};

}  // namespace Ondara::LibKelvoController
