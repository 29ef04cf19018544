#pragma once

#include "ActionThreads.h"
#include "EventQueue.h"
#include "Events.h"

#include "controller/IClock.h"
#include "controller/IImageAcquisition.h"
#include "controller/IInitializationSequence.h"
#include "controller/InstrumentState.h"
#include "controller/ScanResult.h"
#include "controller/StartScanParameters.h"
#include "controller/StateMachineSettings.h"

#include <config/FanSpeeds.h>
#include <config/LedValues.h>
#include <config/RackLayout.h>
#include <hal/InclinometerData.h>
#include <hal/LedCommand.h>
#include <hal/LedMeasurements.h>
#include <hal/VoltageAlert.h>
#include <libutils/CallGate.h>
#include <libutils/Log.h>

#include <boost/msm/back/state_machine.hpp>
#include <boost/msm/front/state_machine_def.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <tl/expected.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Ondara::LibKelvoController {
class IVolpiControl;
class IMcu2Control;
class IMcu2HardwareControl;
class IBarcodeScanning;
}  // namespace Ondara::LibKelvoController

namespace Ondara::LibKelvoController::Impl {

/// A line of the state machine's log, on the general channel.
void logGeneral(const std::wstring& message, LibUtils::Log::severity_level severity);

/// The four components the state machine drives; they outlive it.
struct StateMachineComponents {
  IVolpiControl& scanDevice;
  IMcu2Control& mcu2;
  IImageAcquisition& workflow;
  IBarcodeScanning& barcodeScanning;
};

/// A state of the machine, writing its public value when it is entered (after the transition's
/// action, so the public state moves only once the action has run).
template <InstrumentState Value>
struct PublicState : boost::msm::front::state<> {
  template <class Event, class Fsm>
  void on_entry(const Event&, Fsm& fsm) {
    fsm.setPublicState(Value);
  }
};

/// The state machine proper: its states, transitions, the data its actions need, the action
/// threads and the handlers of the components' signals.
///
/// Threads: events are processed one at a time by whichever thread posts while none is being
/// processed (EventQueue); transition actions run there. Long actions run on owned threads
/// (ActionThreads); every wait of an action listens to its thread's token, which the transition
/// that abandons the action stops. Handlers run on the threads of the signals they serve and go
/// through the slot gate, so shutDown() can wait for them.
///
/// Reports: a failure reaches the machine through emitError, naming the action whose own report it
/// is (its generation), and ends only that action; the workflow's reports name their scan.
class StateMachineFrontEnd : public boost::msm::front::state_machine_def<StateMachineFrontEnd> {
 public:
  // Our own queue (posting from any thread) and our own exception handling around each row.
  using no_message_queue = int;
  using no_exception_thrown = int;

  using Result = tl::expected<void, std::wstring>;
  using Barcodes = std::array<std::wstring, 4>;

  struct Offline : PublicState<InstrumentState::Offline> {};
  struct Initializing : PublicState<InstrumentState::Initializing> {};
  struct Ready : PublicState<InstrumentState::Ready> {};
  struct TrayOpening : PublicState<InstrumentState::TrayOpening> {};
  struct TrayOpen : PublicState<InstrumentState::TrayOpen> {};
  struct TrayClosing : PublicState<InstrumentState::TrayClosing> {};
  struct WaitingDropletMotion : PublicState<InstrumentState::WaitingDropletMotion> {};
  struct Scanning : PublicState<InstrumentState::Scanning> {};
  struct MeasuringTilt : PublicState<InstrumentState::MeasuringTilt> {};
  using initial_state = Offline;

  StateMachineFrontEnd(StateMachineComponents components,
                       std::unique_ptr<IInitializationSequence> initializationSequence, IClock& clock,
                       StateMachineSettings settings);
  ~StateMachineFrontEnd();

  /// Connects the handlers, in the order the components expect; called once
  /// the back end has entered its initial state.
  void connect();
  /// Closes the gate and waits for running handlers, disconnects, then stops and joins the action
  /// threads. Called before the machine goes.
  void shutDown();

  // Posting.
  void post(Events::Any event);
  EventQueue::Outcome postAndWait(Events::Any event);

  // Queries.
  InstrumentState getPublicState() const { return static_cast<InstrumentState>(publicState.load()); }
  void setPublicState(InstrumentState state) {
    publicState.store(static_cast<int>(state));
    publicStateChanged(state);
  }
  std::optional<std::wstring> lastError() const;
  std::wstring serialNumber() const;
  Barcodes barcodes() const;
  std::set<std::uint8_t> leds() const { return ledSet; }
  Result setLayout(const RackLayout& layout);
  /// The workflow's check of a scan's plan, made before the request is taken.
  Result checkScanPlan(const StartScanParameters& request);
  /// Whether the scan whose result is being handed on is still current (see StateMachine).
  bool isHandedOnResultCurrent() const;
  /// The generation of the newest action of the kind, for completions posted by tests.
  std::uint64_t currentGeneration(ActionKind kind) const { return threads.current(kind); }

  // Signals.
  /// A finished scan's result with the chamber the scan was asked for.
  boost::signals2::signal<void(const std::wstring& chamber, ScanResult result)> scanFinished;
  /// A reading with the caller's identity that its measurement's request carried.
  boost::signals2::signal<void(std::uint64_t caller, InclinometerData reading)> tiltMeasured;
  boost::signals2::signal<void(const std::wstring&)> errorOccurred;
  /// Each new public state, once getPublicState() gives it, on the thread that processes the event.
  /// Nothing of the service connects to it; the library's tests wait on it.
  boost::signals2::signal<void(InstrumentState)> publicStateChanged;

  // Transition actions and guards.
  void startInitializationThread(const Events::StartInitializing&);
  bool noInitializationRunning(const Events::StartInitializing&);
  void onInitializationDone(const Events::InitializationDone&);
  bool isCurrentInitialization(const Events::InitializationDone& event);
  void startOpenTrayThread(const Events::OpenTray&);
  void onTrayOpened(const Events::TrayOpened&);
  bool isCurrentTrayOpening(const Events::TrayOpened& event);
  void startCloseTrayThread(const Events::CloseTray&);
  void onTrayClosed(const Events::TrayClosed&);
  bool isCurrentTrayClosing(const Events::TrayClosed& event);
  void startDropletWaitThread(const StartScanParameters& request);
  void startScanThread(const StartScanParameters& request);
  void onScanDone(const Events::ScanDone&);
  void abandonInitialization(const Events::Error& error);
  void abandonScan(const Events::Error& error);
  bool isCurrentScan(const Events::ScanDone& event);
  void startMeasureTiltThread(const Events::MeasureTilt& event);
  bool isCurrentTiltMeasurement(const Events::TiltMeasured& event);
  void goOffline(const Events::Error& error);
  /// A failure that is no action's own report (an alert, the scan device outside any scan).
  bool isOutsideError(const Events::Error& error) { return error.action == 0; }
  /// A failure that may end the running action of the kind: an outside one, or that action's own
  /// report. The report of an earlier action of any kind is dropped.
  template <ActionKind Kind>
  bool mayEndAction(const Events::Error& error) {
    return isOutsideError(error) || threads.isCurrent(Kind, error.action);
  }

  using F = StateMachineFrontEnd;
  // clang-format off
  struct transition_table : boost::mpl::vector<
    //    source                event                      target                action                          guard
    row  <Offline,              Events::StartInitializing, Initializing,         &F::startInitializationThread, &F::noInitializationRunning>,
    row  <Offline,              Events::Error,             Offline,              &F::goOffline,                 &F::isOutsideError>,
    row  <Initializing,         Events::InitializationDone, Ready,               &F::onInitializationDone,      &F::isCurrentInitialization>,
    row  <Initializing,         Events::Error,             Offline,              &F::abandonInitialization,     &F::mayEndAction<ActionKind::initialization>>,
    row  <Ready,                Events::StartInitializing, Initializing,         &F::startInitializationThread, &F::noInitializationRunning>,
    a_row<Ready,                Events::OpenTray,          TrayOpening,          &F::startOpenTrayThread>,
    a_row<Ready,                StartScanParameters,       WaitingDropletMotion, &F::startDropletWaitThread>,
    a_row<Ready,                Events::MeasureTilt,       MeasuringTilt,        &F::startMeasureTiltThread>,
    row  <Ready,                Events::Error,             Offline,              &F::goOffline,                 &F::isOutsideError>,
    a_row<WaitingDropletMotion, StartScanParameters,       Scanning,             &F::startScanThread>,
    a_row<WaitingDropletMotion, Events::OpenTray,          TrayOpening,          &F::startOpenTrayThread>,
    row  <TrayOpening,          Events::TrayOpened,        TrayOpen,             &F::onTrayOpened,              &F::isCurrentTrayOpening>,
    row  <TrayOpening,          Events::Error,             Offline,              &F::goOffline,                 &F::mayEndAction<ActionKind::openTray>>,
    a_row<TrayOpen,             Events::CloseTray,         TrayClosing,          &F::startCloseTrayThread>,
    row  <TrayClosing,          Events::TrayClosed,        Ready,                &F::onTrayClosed,              &F::isCurrentTrayClosing>,
    row  <TrayClosing,          Events::Error,             Offline,              &F::goOffline,                 &F::mayEndAction<ActionKind::closeTray>>,
    row  <Scanning,             Events::ScanDone,          Ready,                &F::onScanDone,                &F::isCurrentScan>,
    row  <Scanning,             Events::Error,             Offline,              &F::abandonScan,               &F::mayEndAction<ActionKind::scan>>,
    g_row<MeasuringTilt,        Events::TiltMeasured,      Ready,                &F::isCurrentTiltMeasurement>,
    row  <MeasuringTilt,        Events::Error,             Offline,              &F::goOffline,                 &F::mayEndAction<ActionKind::measureTilt>>
  > {};
  // clang-format on

  /// An event without a transition in the current state is dropped without a trace.
  template <class Fsm, class Event>
  void no_transition(const Event&, Fsm&, int) {}

  // Helpers, public for the tests of the alert texts.
  static std::wstring voltageAlertText(VoltageAlert alert);

 private:
  struct CopiedSettings {
    float maximumHeatfoilTemperature = 0.0F;
    LedValues<float> maximumLux{};
    LedValues<float> minimumLux{};
    std::int64_t dropletMotionWait = 0;
    FanSpeeds scanningFanSpeeds{};
    FanSpeeds idleFanSpeeds{};
  };

  // Processing of one event by the back end; never throws.
  bool process(const Events::Any& event);

  // Action threads.
  void startAction(ActionKind kind, ActionThreads::Body body);
  void initializationThread(const LibUtils::StopToken& token, std::uint64_t generation);
  void openTrayThread(std::uint64_t generation);
  void closeTrayThread(std::uint64_t generation);
  void dropletWaitThread(const LibUtils::StopToken& token, std::uint64_t generation,
                         const StartScanParameters& request);
  void scanThread(const LibUtils::StopToken& token, IImageAcquisition::ScanId scan, StartScanParameters request);
  void measureTiltThread(std::uint64_t generation, std::uint64_t caller);

  // Steps.
  /// Fails when the workflow cannot take the tile-motion settings (an old processing that does not
  /// stop in time, or the caller's stop).
  Result copySettings(const LibUtils::StopToken& token);
  Result checkCriticalHeatfoilTemperature(const LedMeasurements& measurements) const;
  /// Never fails: a channel out of its range is logged and the initialisation goes on.
  void checkLedBrightness(const LedMeasurements& measurements) const;
  Result startScanWorkflow(StartScanParameters request);
  Result setLed(std::int32_t led, std::uint8_t value);
  Result setFanSpeeds(bool scanning);
  Result showState(std::int32_t led, std::uint8_t value, bool scanningFans);
  std::int64_t elapsedSeconds(IClock::TimePoint since) const;
  void attachTrayMoveHandler(std::uint64_t generation);
  void detachTrayMoveHandler();
  /// Reports a failure: it is logged and posted as Error (with the action whose own report it is,
  /// when it is one), then emitted on errorOccurred for the facade. Nothing once shutDown began.
  void emitError(const std::wstring& text, std::uint64_t action = 0);
  /// Aborts the workflow (a scan's start, its tiles and its processing, the scan device's action)
  /// and logs a failed abort.
  void abortWorkflow();
  /// Reports a failure of the scan that the workflow names, when that scan is the one under way;
  /// the reports of a scan that has ended (the echo of the abort of a scan an error abandoned, or
  /// of an alert's) are only logged.
  void reportScanFailure(IImageAcquisition::ScanId scan, const std::wstring& text);
  /// The newest scan, while neither an alert aborted it nor an error ended it; under dataMutex.
  bool isScanCurrent(IImageAcquisition::ScanId scan) const {
    return scan == currentScan && scan != scanEndedByError && scan != scanAbortedByAlert;
  }

  // Handlers of the components' signals.
  void onError(const std::wstring& text, std::uint64_t action);
  void onScanResult(IImageAcquisition::ScanId scan, ScanResult result);
  void onHatchOpened();
  void onWorkflowError(IImageAcquisition::ScanId scan, const std::wstring& text);
  void onBarcodes(const Barcodes& read);
  void onBarcodeError(const std::wstring& text);
  void onEjectButton();
  void onVoltageAlert(VoltageAlert alert);
  void onInputRoutineError(const std::wstring& text);
  void onHousingTemperatureAlert(const std::wstring& text);
  void onAlert(const std::wstring& text, const std::wstring& logPrefix);
  /// Wraps a handler so it runs only inside the gate. The slot holds the gate itself, not this
  /// object: a call that comes after shutDown() finds the gate closed and never touches the machine.
  template <class Handler>
  auto gated(Handler handler) {
    return LibUtils::CallGate::guarded(gate, std::move(handler));
  }

  IVolpiControl& scanDevice;
  IMcu2Control& mcu2;
  IMcu2HardwareControl& mcu2Hardware;
  IImageAcquisition& workflow;
  IBarcodeScanning& barcodeScanning;
  const std::unique_ptr<IInitializationSequence> initializationSequence;
  IClock& clock;
  const StateMachineSettings settings;

  std::atomic<int> publicState{static_cast<int>(InstrumentState::Offline)};
  std::atomic<bool> hatchOpenedFlag{false};
  const std::set<std::uint8_t> ledSet{0, 1, 2, 3, 4, 5};

  // Written by rows, action threads and handlers, read by queries on other threads.
  mutable std::mutex dataMutex;
  std::optional<std::wstring> error;
  std::wstring instrumentSerialNumber;
  Barcodes storedBarcodes;
  CopiedSettings copied;
  IClock::TimePoint initializationStart{};
  IClock::TimePoint scanStart{};
  // Empty until the tray has closed once since the program started.
  std::optional<IClock::TimePoint> trayClosedTime;
  std::uint64_t closingGeneration = 0;
  // Scans by the name the workflow gave them (noScan: none). Each of the workflow's reports names
  // its scan, and is compared with what the machine knows of its scans; none of these is ever
  // cleared, since a name is never given twice:
  // - the scan of the newest scan action, and the chamber it was asked for;
  IImageAcquisition::ScanId currentScan = IImageAcquisition::noScan;
  std::wstring scanChamber;
  // - the scan an alert aborted: its own failures, however many, are echoes of that abort, not
  //   news, and must not replace the alert as the reason the instrument is offline;
  IImageAcquisition::ScanId scanAbortedByAlert = IImageAcquisition::noScan;
  // - the scan an error ended: the error has cleared the stored results, so images that still
  //   come for it are not handed on, and its failures are echoes of the abort that stopped it
  //   (marked by the Error row, and where a scan-device failure outside any tile is emitted in
  //   Scanning, before it clears the results);
  IImageAcquisition::ScanId scanEndedByError = IImageAcquisition::noScan;
  // - the scan whose result is being handed on (noScan: none); an alert or an error may end it
  //   while the receivers take it, and they ask.
  IImageAcquisition::ScanId handingOver = IImageAcquisition::noScan;
  boost::signals2::connection trayMoveConnection;

  // How many scan starts are under way in the workflow: shutDown aborts them, since a start blocks
  // for minutes and listens to the workflow's abort.
  std::atomic<int> longWorkflowCalls{0};

  // Order matters at destruction: threads and connections go before what they use; shutDown()
  // has already stopped them.
  std::shared_ptr<LibUtils::CallGate> gate = std::make_shared<LibUtils::CallGate>();
  EventQueue events;
  ActionThreads threads;
  std::vector<boost::signals2::scoped_connection> connections;
};

/// The Boost.MSM back end over the front end: the current state and the dispatch of the table.
class StateMachineBackEnd : public boost::msm::back::state_machine<StateMachineFrontEnd> {
 public:
  using boost::msm::back::state_machine<StateMachineFrontEnd>::state_machine;
};

}  // namespace Ondara::LibKelvoController::Impl
