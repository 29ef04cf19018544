/*
 * Public front of the instrument's state machine: construction builds the back end, starts it and
 * connects it to its components, and shutdown or destruction stops it exactly once. Each command
 * goes through request, which refuses it once stopped or outside its allowed states, runs an
 * optional check, then posts the event and waits for the queue's outcome. Queries and signal
 * connections forward to the back end, whose signals carry results and errors to clients.
 */
#include "controller/StateMachine.h"

#include "StateMachineFrontEnd.h"

#include "controller/IImageAcquisition.h"

#include <libutils/Log.h>

#include <algorithm>

namespace Ondara::LibKelvoController {

namespace Log = LibUtils::Log;

namespace {

// The one refusal text for a shutdown, a wrong state or a dropped event.
const wchar_t* const notInRequiredState = L"not in the required state";

}  // namespace

StateMachine::StateMachine(IVolpiControl& scanDevice, IMcu2Control& mcu2, IImageAcquisition& workflow,
                           IBarcodeScanning& barcodeScanning,
                           std::unique_ptr<IInitializationSequence> initializationSequence, IClock& clock,
                           StateMachineSettings settings)
    : backEnd(std::make_unique<Impl::StateMachineBackEnd>(
          Impl::StateMachineComponents{scanDevice, mcu2, workflow, barcodeScanning}, std::move(initializationSequence),
          clock, settings)) {
  backEnd->start();
  backEnd->connect();
}

// A machine never shut down explicitly still stops its back end here; after an explicit shutDown,
// call_once makes this a no-op.
StateMachine::~StateMachine() { shutDown(); }

void StateMachine::shutDown() {
  // A second caller returns once the first has finished, so nobody goes on while threads still run.
  std::call_once(shutDownOnce, [this] {
    // Set before the back end stops, so commands and setLayout arriving meanwhile are refused
    // instead of reaching a back end that is shutting down.
    stopped.store(true);
    backEnd->shutDown();
  });
}

template <class Event>
StateMachine::Result StateMachine::request(const wchar_t* logLine, std::initializer_list<InstrumentState> allowed,
                                           Event event, const std::function<Result()>& check) {
  Log::log(logLine, Log::info, Log::general);
  if (stopped.load()) return tl::make_unexpected(std::wstring(notInRequiredState));
  if (std::find(allowed.begin(), allowed.end(), backEnd->getPublicState()) == allowed.end()) {
    return tl::make_unexpected(std::wstring(notInRequiredState));
  }
  // An empty check is skipped; a failing one returns its own error rather than the state refusal,
  // and nothing is posted.
  if (check) {
    if (auto checked = check(); !checked) return checked;
  }
  // The state may change between the test and the event's turn (an eject racing a client's scan):
  // the caller learns whether its event was taken, never success for a dropped request.
  if (backEnd->postAndWait(std::move(event)) == Impl::EventQueue::Outcome::dropped) {
    return tl::make_unexpected(std::wstring(notInRequiredState));
  }
  return {};
}

StateMachine::Result StateMachine::startInitialization() {
  // Both Offline and Ready accept it, so a Ready instrument may be initialised again.
  return request(L"StateMachine::startInitialization()", {InstrumentState::Offline, InstrumentState::Ready},
                 Impl::Events::StartInitializing{});
}

StateMachine::Result StateMachine::startScan(const StartScanParameters& parameters) {
  // A scan the instrument cannot carry out is refused while the machine stays in Ready, so the
  // refusal is the request's reply rather than an error that takes the instrument offline.
  return request(L"StateMachine::startScan()", {InstrumentState::Ready}, parameters,
                 [&] { return backEnd->checkScanPlan(parameters); });
}

StateMachine::Result StateMachine::openTray() {
  return request(L"StateMachine::openTray()", {InstrumentState::Ready, InstrumentState::WaitingDropletMotion},
                 Impl::Events::OpenTray{});
}

StateMachine::Result StateMachine::closeTray() {
  return request(L"StateMachine::closeTray()", {InstrumentState::TrayOpen}, Impl::Events::CloseTray{});
}

// The caller value rides in the event and comes back with the reading in the tiltMeasured signal,
// so a slot can tell whose measurement it is.
StateMachine::Result StateMachine::measureTilt(std::uint64_t caller) {
  return request(L"StateMachine::measureTilt()", {InstrumentState::Ready}, Impl::Events::MeasureTilt{caller});
}

InstrumentState StateMachine::getState() const { return backEnd->getPublicState(); }

// An empty stored serial means none has been read: Offline gets the not-initialised text, any
// other state the generic failure.
tl::expected<std::wstring, std::wstring> StateMachine::getSerialNumber() const {
  Log::log(L"StateMachine::getSerialNumber()", Log::info, Log::general);
  std::wstring serial = backEnd->serialNumber();
  if (!serial.empty()) return serial;
  if (backEnd->getPublicState() == InstrumentState::Offline)
    return tl::make_unexpected(std::wstring(L"Instrument not initialized."));
  return tl::make_unexpected(std::wstring(L"Unable to retrieve serial number"));
}

tl::expected<std::set<std::uint8_t>, std::wstring> StateMachine::getLeds() const {
  Log::log(L"StateMachine::getLeds()", Log::info, Log::general);
  return backEnd->leds();
}

std::array<std::wstring, 4> StateMachine::getBarcodes() const { return backEnd->barcodes(); }

std::optional<std::wstring> StateMachine::error() const {
  Log::log(L"StateMachine::error()", Log::info, Log::general);
  return backEnd->lastError();
}

// Skips the state test and the event queue: only a shutdown refuses it.
StateMachine::Result StateMachine::setLayout(const RackLayout& layout) {
  if (stopped.load()) return tl::make_unexpected(std::wstring(notInRequiredState));
  return backEnd->setLayout(layout);
}

boost::signals2::connection StateMachine::connectScanFinished(
    const std::function<void(const std::wstring& chamber, ScanResult result)>& slot) {
  return backEnd->scanFinished.connect(slot);
}

// Lets scanFinished slots ask whether the result they are taking still belongs to the current
// scan, since an alert or error may end it during delivery.
bool StateMachine::isHandedOnResultCurrent() const { return backEnd->isHandedOnResultCurrent(); }

boost::signals2::connection StateMachine::connectError(const std::function<void(const std::wstring&)>& slot) {
  return backEnd->errorOccurred.connect(slot);
}

boost::signals2::connection StateMachine::connectTiltMeasured(
    const std::function<void(std::uint64_t caller, InclinometerData reading)>& slot) {
  return backEnd->tiltMeasured.connect(slot);
}

}  // namespace Ondara::LibKelvoController
