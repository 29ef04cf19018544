#include "StateMachineFrontEnd.h"

#include "controller/IBarcodeScanning.h"
#include "controller/IImageAcquisition.h"
#include "controller/IVolpiControl.h"

#include <hal/IMcu2Control.h>
#include <libutils/Log.h>
#include <libutils/Text.h>

#include <exception>
#include <utility>
#include <variant>

namespace Ondara::LibKelvoController::Impl {

namespace Log = LibUtils::Log;

void logGeneral(const std::wstring& message, Log::severity_level severity) {
  // Error texts may quote a client's request (a chamber name): each stays on its record's line.
  Log::log(LibUtils::escapeControlCharacters(message), severity, Log::general);
}

StateMachineFrontEnd::StateMachineFrontEnd(StateMachineComponents components,
                                           std::unique_ptr<IInitializationSequence> initializationSequence,
                                           IClock& clock, StateMachineSettings settings)
    : scanDevice(components.scanDevice),
      mcu2(components.mcu2),
      mcu2Hardware(components.mcu2),
      workflow(components.workflow),
      barcodeScanning(components.barcodeScanning),
      initializationSequence(std::move(initializationSequence)),
      clock(clock),
      settings(settings),
      events([this](const Events::Any& event) { return process(event); }, clock) {}

StateMachineFrontEnd::~StateMachineFrontEnd() = default;

void StateMachineFrontEnd::connect() {
  auto keep = [this](boost::signals2::connection connection) { connections.emplace_back(connection); };
  using ScanId = IImageAcquisition::ScanId;
  keep(workflow.errorOccurred.connect(gated([this](ScanId scan, std::wstring text) { onWorkflowError(scan, text); })));
  keep(workflow.scanFinished.connect(
      gated([this](ScanId scan, ScanResult result) { onScanResult(scan, std::move(result)); })));
  keep(mcu2Hardware.hatchOpened.connect(gated([this] { onHatchOpened(); })));
  keep(barcodeScanning.barcodesRead.connect(gated([this](Barcodes read) { onBarcodes(read); })));
  keep(barcodeScanning.errorOccurred.connect(gated([this](std::wstring text) { onBarcodeError(text); })));
  keep(mcu2Hardware.ejectPressed.connect(gated([this] { onEjectButton(); })));
  keep(mcu2Hardware.voltageAlert.connect(gated([this](VoltageAlert alert) { onVoltageAlert(alert); })));
  keep(mcu2Hardware.monitorError.connect(gated([this](std::wstring text) { onInputRoutineError(text); })));
  keep(mcu2Hardware.housingTemperatureAlert.connect(
      gated([this](std::wstring text) { onHousingTemperatureAlert(text); })));
}

void StateMachineFrontEnd::shutDown() {
  gate->close();
  connections.clear();
  detachTrayMoveHandler();
  // The stop request ends every wait that listens to an action's token (the initialisation's, the
  // droplet-motion wait); it comes before the abort, so an action whose wait the abort ends finds
  // it and goes no further.
  threads.close();
  // A scan's start chain can last minutes and listens to the workflow's abort: aborting ends it. A
  // scan that has started runs on the scan device's threads, beyond our stop request: it is aborted
  // too, so it does not go on driving the instrument after the machine is gone.
  if (longWorkflowCalls.load() > 0 || getPublicState() == InstrumentState::Scanning) abortWorkflow();
  threads.stopAll();
}

void StateMachineFrontEnd::post(Events::Any event) { events.post(std::move(event)); }

EventQueue::Outcome StateMachineFrontEnd::postAndWait(Events::Any event) {
  return events.postAndWait(std::move(event), settings.requestTimeout);
}

bool StateMachineFrontEnd::process(const Events::Any& event) {
  auto& backEnd = static_cast<boost::msm::back::state_machine<StateMachineFrontEnd>&>(*this);
  try {
    return std::visit([&](const auto& concrete) { return backEnd.process_event(concrete); }, event) ==
           boost::msm::back::HANDLED_TRUE;
  } catch (const std::exception& exception) {
    // The row is abandoned: the machine stays in its source state and goes on with the next event.
    logGeneral(L"State Machine : transition failed: " + LibUtils::exceptionText(exception), Log::error);
  } catch (...) {
    logGeneral(L"State Machine : transition failed", Log::error);
  }
  return false;
}

std::optional<std::wstring> StateMachineFrontEnd::lastError() const {
  std::lock_guard<std::mutex> guard(dataMutex);
  return error;
}

std::wstring StateMachineFrontEnd::serialNumber() const {
  std::lock_guard<std::mutex> guard(dataMutex);
  return instrumentSerialNumber;
}

StateMachineFrontEnd::Barcodes StateMachineFrontEnd::barcodes() const {
  std::lock_guard<std::mutex> guard(dataMutex);
  return storedBarcodes;
}

StateMachineFrontEnd::Result StateMachineFrontEnd::setLayout(const RackLayout& layout) {
  if (layout.dropletMotionWaitInMinutes) {
    std::lock_guard<std::mutex> guard(dataMutex);
    copied.dropletMotionWait = *layout.dropletMotionWaitInMinutes;
  }
  return workflow.setLayout(layout);
}

StateMachineFrontEnd::Result StateMachineFrontEnd::checkScanPlan(const StartScanParameters& request) {
  return workflow.checkScanPlan(request);
}

bool StateMachineFrontEnd::isHandedOnResultCurrent() const {
  std::lock_guard<std::mutex> guard(dataMutex);
  return handingOver != IImageAcquisition::noScan && isScanCurrent(handingOver);
}

// ---- Handlers ---------------------------------------------------------------------------------

void StateMachineFrontEnd::emitError(const std::wstring& text, std::uint64_t action) {
  const LibUtils::CallGate::Pass pass = gate->enter();
  if (!pass) return;
  onError(text, action);
  errorOccurred(text);
}

void StateMachineFrontEnd::onError(const std::wstring& text, std::uint64_t action) {
  logGeneral(L"State Machine error : " + text, Log::error);
  post(Events::Error{text, action});
}

void StateMachineFrontEnd::onScanResult(IImageAcquisition::ScanId scan, ScanResult result) {
  bool current = false;
  std::uint64_t generation = 0;
  std::wstring chamber;
  {
    std::lock_guard<std::mutex> guard(dataMutex);
    current = isScanCurrent(scan);
    // Taken under the same lock: a newer scan action names its scan here before it starts, so
    // while this scan is the current one, the current scan action is still its own.
    generation = threads.current(ActionKind::scan);
    chamber = scanChamber;
    if (current) handingOver = scan;
  }
  if (!current) {
    logGeneral(L"State Machine : result of a scan ended by an error is discarded", Log::info);
    return;
  }
  if (hatchOpenedFlag.load())
    result = tl::make_unexpected(std::wstring(L"Hatch has been opened during scan. Images have been discarded"));
  // Delivered before the machine returns to Ready, so that a client that sees Ready finds the
  // result stored and a new scan cannot be accepted before this one's result has been handed on.
  // An alert or an error may end the scan while the receivers take the result: they ask
  // isHandedOnResultCurrent under their own lock.
  scanFinished(chamber, std::move(result));
  {
    std::lock_guard<std::mutex> guard(dataMutex);
    handingOver = IImageAcquisition::noScan;
  }
  post(Events::ScanDone{generation});
}

void StateMachineFrontEnd::onWorkflowError(IImageAcquisition::ScanId scan, const std::wstring& text) {
  // The workflow names the scan its report belongs to; a failure of the scan device outside any
  // scan (a tray move, the keep-alive) is news in whatever state the machine is.
  if (scan != IImageAcquisition::noScan) return reportScanFailure(scan, text);
  // In Scanning it ends the scan under way (the Error row takes any outside failure). The scan is
  // marked now, before the failure goes out to the facade, as an alert marks the scan it aborts:
  // the Error event may wait in the queue behind another one while the failure has already
  // cleared the stored results, and a result handed on meanwhile must not be stored.
  if (getPublicState() == InstrumentState::Scanning) {
    std::lock_guard<std::mutex> guard(dataMutex);
    scanEndedByError = currentScan;
  }
  emitError(text);
}

void StateMachineFrontEnd::reportScanFailure(IImageAcquisition::ScanId scan, const std::wstring& text) {
  bool echo = false;
  bool current = false;
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> guard(dataMutex);
    echo = scan == scanAbortedByAlert;
    current = isScanCurrent(scan);
    generation = threads.current(ActionKind::scan);
  }
  if (echo) {
    logGeneral(L"State Machine : error of the scan aborted by an alert: " + text, Log::info);
    return;
  }
  if (!current) {
    logGeneral(L"State Machine : error of a scan that has ended: " + text, Log::info);
    return;
  }
  // The scan action's own report: it ends that scan and no later action.
  emitError(text, generation);
}

void StateMachineFrontEnd::onHatchOpened() { hatchOpenedFlag.exchange(true); }

void StateMachineFrontEnd::onBarcodes(const Barcodes& read) {
  logGeneral(L"State Machine : tray is closed", Log::info);
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> guard(dataMutex);
    storedBarcodes = read;
    generation = closingGeneration;
  }
  post(Events::TrayClosed{generation});
}

void StateMachineFrontEnd::onBarcodeError(const std::wstring&) { onBarcodes(Barcodes{}); }

void StateMachineFrontEnd::onEjectButton() {
  logGeneral(L"State Machine : eject button pressed", Log::info);
  switch (getPublicState()) {
    case InstrumentState::Ready:
    case InstrumentState::WaitingDropletMotion: post(Events::OpenTray{}); break;
    case InstrumentState::TrayOpen: post(Events::CloseTray{}); break;
    default: break;
  }
}

void StateMachineFrontEnd::onVoltageAlert(VoltageAlert alert) {
  onAlert(voltageAlertText(alert), L"State Machine : Voltage alert ");
}

void StateMachineFrontEnd::onHousingTemperatureAlert(const std::wstring& text) {
  onAlert(text, L"State Machine : Housing temperature alert ");
}

void StateMachineFrontEnd::onAlert(const std::wstring& text, const std::wstring& logPrefix) {
  logGeneral(logPrefix + text, Log::info);
  if (getPublicState() == InstrumentState::Scanning) {
    {
      std::lock_guard<std::mutex> guard(dataMutex);
      scanAbortedByAlert = currentScan;
    }
    const auto aborted = workflow.abort();
    if (aborted) {
      logGeneral(L"Current action aborted", Log::info);
    } else {
      logGeneral(L"Action abortion: " + aborted.error(), Log::info);
    }
  }
  emitError(text);
}

void StateMachineFrontEnd::onInputRoutineError(const std::wstring& text) {
  logGeneral(L"MCU2 input routine error: " + text, Log::warn);
}

std::wstring StateMachineFrontEnd::voltageAlertText(VoltageAlert alert) {
  switch (alert) {
    case VoltageAlert::Plm24VAlert1: return L"PLM 24V alert 1";
    case VoltageAlert::Plm24VAlert2: return L"PLM 24V alert 2";
    case VoltageAlert::Plm5VAlert: return L"PLM 5V alert";
    case VoltageAlert::Plm3V3Alert: return L"PLM 3.3V alert";
  }
  return std::to_wstring(static_cast<int>(alert));
}

}  // namespace Ondara::LibKelvoController::Impl
