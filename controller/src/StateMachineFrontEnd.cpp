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
  keep(errorOccurred.connect(gated([this](const std::wstring& text) { onError(text); })));
  keep(workflow.errorOccurred.connect(gated([this](std::wstring text) { onWorkflowError(text); })));
  keep(workflow.scanFinished.connect(gated([this](ScanResult result) { onScanResult(std::move(result)); })));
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
  // The stop request comes before the abort: an action whose wait the abort ends must find it
  // and go no further.
  threads.close();
  // A workflow call of the action threads (the heat-foil wait, a scan's start chain) can last
  // minutes and knows nothing of our stop request: aborting ends it. A scan that has started runs
  // on the scan device's threads, beyond our stop request: it is aborted too, so it does not go on
  // driving the instrument after the machine is gone.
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

// ---- Handlers ---------------------------------------------------------------------------------

void StateMachineFrontEnd::onError(const std::wstring& text) {
  logGeneral(L"State Machine error : " + text, Log::error);
  post(Events::Error{text});
}

void StateMachineFrontEnd::onScanResult(ScanResult result) {
  // The result is the newest scan's: a workflow runs one scan at a time, and the next starts only
  // after this one's report.
  const std::uint64_t scan = threads.current(ActionKind::scan);
  bool endedByError = false;
  std::wstring chamber;
  {
    std::lock_guard<std::mutex> guard(dataMutex);
    if (scanInWorkflow == scan) scanInWorkflow = 0;
    endedByError = scan != 0 && scan == scanEndedByError;
    chamber = scanChamber;
  }
  if (endedByError) {
    logGeneral(L"State Machine : result of a scan ended by an error is discarded", Log::info);
    return;
  }
  if (hatchOpenedFlag.load())
    result = tl::make_unexpected(std::wstring(L"Hatch has been opened during scan. Images have been discarded"));
  // Delivered before the machine returns to Ready, so that a client that sees Ready finds the
  // result stored and a new scan cannot be accepted before this one's result has been handed on.
  scanFinished(chamber, std::move(result));
  post(Events::ScanDone{threads.current(ActionKind::scan)});
}

void StateMachineFrontEnd::onWorkflowError(const std::wstring& text) {
  // While a scan runs, the workflow's error is that scan's end report; otherwise it is the scan
  // device's (a tray move, the keep-alive) and concerns no scan. A scan an alert aborted may report
  // its end more than once (its start's failure and the scan device's error): until the next action
  // starts, which only a new initialisation can do, every report is still that scan's.
  std::uint64_t scan = 0;
  std::uint64_t abortedByAlert = 0;
  {
    std::lock_guard<std::mutex> guard(dataMutex);
    scan = std::exchange(scanInWorkflow, 0);
    abortedByAlert = scanAbortedByAlert;
  }
  if (scan == 0 && abortedByAlert != 0 && abortedByAlert == threads.newest()) scan = abortedByAlert;
  if (scan != 0) return reportScanFailure(scan, text);
  errorOccurred(text);
}

void StateMachineFrontEnd::reportScanFailure(std::uint64_t generation, const std::wstring& text) {
  bool echo = false;
  {
    std::lock_guard<std::mutex> guard(dataMutex);
    echo = generation == scanAbortedByAlert;
  }
  if (echo) {
    logGeneral(L"State Machine : error of the scan aborted by an alert: " + text, Log::info);
    return;
  }
  errorOccurred(text);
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
    const std::uint64_t scan = threads.current(ActionKind::scan);
    {
      std::lock_guard<std::mutex> guard(dataMutex);
      scanAbortedByAlert = scan;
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
